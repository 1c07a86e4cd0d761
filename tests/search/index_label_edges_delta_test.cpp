// A replacement of some references keeps the board's label edges in line
// with what the label graph reads (note text, bounds, place, section),
// whether it changes those or only the references' other facts.
#include "search/index/reference_index.h"
#include "search/placed_records.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace quorvel;

namespace {

using placed_records::kBoard;
using placed_records::rect;

QStringList edgeLines(ReferenceIndex& index)
{
    QStringList lines;
    for (const ReferenceLabelGraph::Edge& edge : index.labelEdges(kBoard))
        lines.append(edge.label.right(8) + QStringLiteral(" > ") + edge.reference.right(8));
    lines.sort();
    return lines;
}

} // namespace

TEST(IndexLabelEdges, FollowTheReplacedReferences)
{
    const ReferenceRecord label = rect(QStringLiteral("aaaaaaaa"), 0, 0, 200, 40, QStringLiteral("Harbour"));
    const ReferenceRecord near = rect(QStringLiteral("bbbbbbbb"), 0, 140, 200, 200);
    const ReferenceRecord far = rect(QStringLiteral("cccccccc"), 5000, 5000, 200, 200);

    struct Case {
        const char* name;
        QList<ReferenceRecord> replacement;
        int edges; // edges of the board afterwards
    };
    ReferenceRecord recognised = near;
    recognised.fields.insert(QStringLiteral("image.ocr.words"), QStringLiteral("lantern"));
    recognised.pending = true;
    ReferenceRecord moved = near;
    moved.x = 4000;
    ReferenceRecord renamed = label;
    renamed.canvasText = QStringLiteral("A note of more than three lines\nwith\nmany\nlines");
    ReferenceRecord cameNear = far;
    cameNear.x = 0;
    cameNear.y = -300;
    const Case cases[] = {
        {"results only", {recognised}, 1},
        {"the picture moves away", {moved}, 0},
        {"the label stops being one", {renamed}, 0},
        {"another picture comes near", {cameNear}, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("index.sqlite"));
        {
            ReferenceIndex index(path);
            index.replace(kBoard, {label, near, far});
            ASSERT_EQ(edgeLines(index).size(), 1);
            QSet<QUuid> replacing;
            for (const ReferenceRecord& record : test.replacement)
                replacing.insert(record.elementID);
            index.replace(kBoard, test.replacement, replacing);
            EXPECT_EQ(edgeLines(index).size(), test.edges);
        }
        // The stored edges agree with those in memory.
        ReferenceIndex reopened(path);
        EXPECT_EQ(edgeLines(reopened).size(), test.edges);
    }
}
