// Annotations through a real board database: the stored element keeps who
// wrote a note, and the search mirror finds it with and without diacritics.

#include "annotations/annotation_search_mirror.h"
#include "values/canvas_element.h"
#include "document/stored_element_codec.h"
#include "platform/database.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Follows one annotation along two paths from the same row: the payload is decoded and compared as
// a whole, and the search mirror is queried by id and by word.
TEST(AnnotationStorage, AuthorClientAndChangeSetSurviveStorageAndMirror)
{
    // Declared before the database, so the database is closed before the folder goes away.
    testing::TempFolder folder;
    Database db(folder.file(QStringLiteral("canvas.sqlite")), BoardDatabase::defaultOptions());
    BoardDatabase::migrate(db);

    CanvasElement note(QPointF(0, 0), QSizeF(100, 50), 1, CanvasElementKind::note(QStringLiteral("n")));
    ElementAnnotation written;
    written.id = QUuid::createUuid();
    written.body = QStringLiteral("Warm light");
    written.author = QStringLiteral("ai");
    written.client = QStringLiteral("Claude Code");
    written.changesetID = QUuid::createUuid();
    note.annotations = { written };
    const StoredElement stored = StoredElementCodec::encode(note, folder.path()).element;
    db.execute(QStringLiteral("INSERT INTO elements(id, payload) VALUES(?, ?)"), { uuidText(note.id), stored.encoded() });
    // The row was inserted with plain SQL, so the mirror is filled by an explicit rebuild, run as
    // one transaction.
    db.transaction([](Database& d) { AnnotationRepository::rebuild(d); });

    const StoredElement back = StoredElement::decode(
        db.query(QStringLiteral("SELECT payload FROM elements")).front().blob(QStringLiteral("payload")));
    ASSERT_TRUE(back.annotations);
    EXPECT_EQ(back.annotations->first(), written); // all eight fields

    const auto rows = db.query(QStringLiteral("SELECT annotation_id, element_id FROM annotation_search"));
    ASSERT_EQ(rows.size(), 1u);
    // The mirror holds ids in upper case, so both expected texts are raised before comparing; a
    // lower-case lookup there would find nothing.
    EXPECT_EQ(rows.front().text(QStringLiteral("annotation_id")), uuidText(written.id).toUpper());
    EXPECT_EQ(rows.front().text(QStringLiteral("element_id")), uuidText(note.id).toUpper());
    // The body is "Warm light": the first word checks that case is ignored, the second that the
    // umlaut is folded to a plain a, and the last that a prefix finds "light".
    for (const QString& word : { QStringLiteral("warm"), QStringLiteral("w\u00e4rm"), QStringLiteral("li*") }) {
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM annotation_fts WHERE annotation_fts MATCH ?"), { word })
                      .toInt(),
            1)
            << word.toStdString();
    }
}

} // namespace
} // namespace quorvel
