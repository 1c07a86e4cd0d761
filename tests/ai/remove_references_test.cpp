// quorvel_remove_references: the AI's own items go at once, the user's wait
// for approval in the application, and only real removals count.
#include "ai/edit_tools_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace quorvel::testing {
namespace {

class RemoveReferences : public EditToolsFixture {
protected:
    // Both id lists go into every call, even when empty, so a test that passes {} sends an empty
    // array and not an absent key.
    QuorvelMCPResponse remove(const QStringList& references, const QStringList& annotations, const QString& key,
                              bool dryRun = false)
    {
        JsonObject arguments{{QStringLiteral("reference_ids"), strings(references)}, {QStringLiteral("annotation_ids"), strings(annotations)}};
        if (dryRun)
            arguments.insert_or_assign(QStringLiteral("dry_run"), true);
        return call(QStringLiteral("quorvel_remove_references"), arguments, key);
    }
};

TEST_F(RemoveReferences, RemovesTheAIsOwnItemsAtOnceAndCountsOnlyRealRemovals)
{
    CanvasElement mine = readNote(QStringLiteral("mine"), 0, 0);
    // The note itself is left in the user's hands while its annotation carries the author "ai".
    // The call below succeeds without approval, so ownership of an annotation is judged by its own
    // author and not by the note it sits on.
    ElementAnnotation aiNote;
    aiNote.id = makeUuid();
    aiNote.body = QStringLiteral("from the AI");
    aiNote.author = QStringLiteral("ai");
    mine.annotations.append(aiNote);
    const CanvasElement ai = aiImage(400, 0);
    putElements(boardA, {mine, ai});

    // Board and element exist and the shape is right; only the annotation uuid is new. Such an id
    // is reported as skipped and does not fail the call, unlike the malformed ids in
    // RefusesMalformedCalls.
    const QString missing = ref(mine) + u'/' + uuidText(makeUuid());
    // The picture is named twice on purpose. Four ids go in, and the count of 2 comes from one
    // picture and one annotation: the repeat neither adds to the count nor shows up among the
    // skipped entries, which must hold the missing annotation alone.
    const QuorvelMCPResponse reply = remove({ref(ai), ref(ai)}, {ref(mine) + u'/' + uuidText(aiNote.id), missing}, QStringLiteral("r1"));
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_EQ(replyText(reply, QStringLiteral("summary")), u"Removed 2 items");
    EXPECT_EQ(reply.payload.at(QStringLiteral("removed_count")).toInteger(), 2);
    EXPECT_EQ(reply.payload.at(QStringLiteral("skipped")),
              JsonValue(JsonArray{QuorvelWriteService::skip(missing, QStringLiteral("NOT_ON_BOARD"), QStringLiteral("Already gone."))}));
    // The note stays and loses just its annotation; the picture is the element that went.
    EXPECT_EQ(elementsOf(boardA).size(), 1);
    EXPECT_TRUE(on(mine).annotations.isEmpty());
}

TEST_F(RemoveReferences, AsksTheUserInTheAppBeforeDeletingTheirItems)
{
    const CanvasElement mine = readImage(qRgb(10, 20, 30), 0, 0);
    putElements(boardA, {mine});
    const QuorvelMCPResponse reply = remove({ref(mine)}, {}, QStringLiteral("r1"));
    ASSERT_EQ(replyStatus(reply), u"APPROVAL_REQUIRED");
    EXPECT_EQ(replyText(reply, QStringLiteral("summary")), u"Claude wants to delete 1 item of yours.");
    EXPECT_EQ(replyText(reply, QStringLiteral("approval")), u"in_app");
    EXPECT_EQ(reply.payload.at(QStringLiteral("destructive")), JsonValue(true));
    // Asking must change nothing: the picture stays on the board as long as the proposal is
    // unanswered.
    EXPECT_EQ(elementsOf(boardA).size(), 1);
}

// The review card of a deletion names what would go, as a person knows it.
TEST_F(RemoveReferences, TheRequestNamesTheItemsItWouldDelete)
{
    // The line break is there to be flattened: a name in the request is one line, so "Colour
    // study\nfor the hall" must come out with a space in its place.
    CanvasElement note = readNote(QStringLiteral("Colour study\nfor the hall"), 0, 0);
    CanvasElement picture = readImage(qRgb(10, 20, 30), 400, 0);
    picture.originalFilename = QStringLiteral("sunset.jpg");
    ElementAnnotation mark;
    mark.id = makeUuid();
    mark.body = QStringLiteral("keep");
    // A user's annotation needs approval just as a user's element does, so all three targets of
    // this call end up in one proposal.
    mark.author = QStringLiteral("user");
    CanvasElement annotated = readNote(QStringLiteral("Palette notes"), 800, 0);
    annotated.annotations.append(mark);
    putElements(boardA, {note, picture, annotated});
    const QuorvelMCPResponse reply
        = remove({ref(note), ref(picture)}, {ref(annotated) + u'/' + uuidText(mark.id)}, QStringLiteral("r1"));
    ASSERT_EQ(replyStatus(reply), u"APPROVAL_REQUIRED");
    // The reply carries just the proposal's id; the names are read from the stored proposal, which
    // must exist under that id.
    const std::optional<AIProposal> proposal = center->store()->proposal(replyText(reply, QStringLiteral("proposal_id")));
    ASSERT_TRUE(proposal);
    // The whole list is compared, so order counts: the references in the order they were passed,
    // then the annotation. A note goes by its text, a picture by its original filename, and an
    // annotation by the note it belongs to, not by its own body "keep".
    EXPECT_EQ(proposal->detail,
        (QStringList{QStringLiteral("Colour study for the hall"), QStringLiteral("sunset.jpg"),
            QStringLiteral("an annotation on Palette notes")}));
}

TEST_F(RemoveReferences, ApprovedInTheAppTheUsersPictureGoesAndItsFileIsKeptForUndo)
{
    const CanvasElement mine = readImage(qRgb(10, 20, 30), 0, 0);
    putElements(boardA, {mine});
    QStringList stored;
    // Asset files are named by the hash of their content and lie in subfolders, hence the
    // recursive walk. The name is taken before the deletion because the end of the test looks for
    // the same bytes elsewhere. One picture on the board must mean exactly one file, or
    // stored.first() could be the wrong one.
    for (QDirIterator it(registryStore(boardA)->assetDirectory(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        stored.append(QFileInfo(it.next()).fileName());
    ASSERT_EQ(stored.size(), 1);
    const QString hash = stored.first();

    const QuorvelMCPResponse asked = remove({ref(mine)}, {}, QStringLiteral("r1"));
    ASSERT_EQ(replyStatus(asked), u"APPROVAL_REQUIRED");
    const QuorvelMCPResponse approved =
        awaitResult(QuorvelWriteService::approveThen(writer, replyText(asked, QStringLiteral("proposal_id")), QuorvelWriteService::ApprovalChannel::App, aiContext(), std::nullopt));
    ASSERT_EQ(replyStatus(approved), u"ok") << replyText(approved, QStringLiteral("message")).toStdString();
    EXPECT_TRUE(elementsOf(boardA).isEmpty());

    // The picture's bytes wait in the journal's asset cache under their hash.
    QFile cached(QDir(center->store()->assetCache()).filePath(hash.left(2) + u'/' + hash));
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    // Hashing the content again shows that the cached file is the whole picture and not merely a
    // file of the right name. A hash starting "ab12" would be looked up as ab/ab12….
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(cached.readAll(), QCryptographicHash::Sha256).toHex()), hash);
}

TEST_F(RemoveReferences, RefusesMalformedCalls)
{
    struct Case {
        QStringList references;
        QStringList annotations;
        QString message;
    };
    // One case for each refusal: nothing to remove, a reference that cannot be resolved, and an
    // annotation id whose parts are not uuids. The messages are compared in full, so a change of
    // wording has to be made here too.
    const QList<Case> cases{
        {{}, {}, QStringLiteral("Pass reference_ids and/or annotation_ids.")},
        {{QStringLiteral("abc")}, {}, QStringLiteral("Unknown reference_id abc.")},
        {{}, {QStringLiteral("abc/def")},
         QStringLiteral("annotation_ids look like <reference_id>/<annotation uuid>, as quorvel_get_board returns them.")},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives the keys m1, m2 and m3, so no case repeats the key of an earlier one.
        const QuorvelMCPResponse reply = remove(c.references, c.annotations, QStringLiteral("m%1").arg(++n));
        EXPECT_EQ(replyStatus(reply), u"INVALID_ARGUMENT");
        EXPECT_EQ(replyText(reply, QStringLiteral("message")), c.message);
    }
}

} // namespace
} // namespace quorvel::testing
