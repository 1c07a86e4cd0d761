#include "search_test_support.h"

#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "search/index/reference_projection.h"
#include "document/stored_element_codec.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

TEST(SearchIndexFile, NewFileHasSchemaVersionTenAndEveryTable)
{
    SearchWorkspace ws;
    ReferenceIndex index(ws.indexPath());
    const qint64 version = index.database()->read([](Database& db) { return db.scalar(QStringLiteral("PRAGMA user_version")).toLongLong(); });
    EXPECT_EQ(version, 10);
    for (const char* table : {"refs", "refs_content", "ref_annotations", "ref_annotation_fts", "refs_colors", "refs_fts", "refs_note_fts", "ref_bounds",
             "label_edges", "color_families", "color_points", "color_boxes", "features", "dismissed"})
        EXPECT_EQ(rowCount(index, QString::fromLatin1(table)), 0) << table;
    EXPECT_EQ(index.recordCount(), 0);
    // The colour boxes are the connection's own, made from the points at every open.
    const auto tableIn = [&](const char* schema) {
        return index.database()->read([&](Database& db) {
            return db.queryOne(QStringLiteral("SELECT 1 FROM %1.sqlite_schema WHERE name='color_boxes'").arg(QLatin1String(schema))).has_value();
        });
    };
    EXPECT_FALSE(tableIn("main"));
    EXPECT_TRUE(tableIn("temp"));
    // A cache the boards rebuild: its commits are logged without a flush of their own.
    const QString mode = index.database()->read([](Database& db) { return db.scalar(QStringLiteral("PRAGMA journal_mode")).toString(); });
    EXPECT_EQ(mode, QStringLiteral("wal"));
    const qint64 sync = index.database()->read([](Database& db) { return db.scalar(QStringLiteral("PRAGMA synchronous")).toLongLong(); });
    EXPECT_EQ(sync, 1); // NORMAL
}

TEST(SearchIndexFile, VersionResetKeepsFeaturesAndDismissals)
{
    SearchWorkspace ws;
    const BoardInfo board = ws.addBoard(QStringLiteral("Board"));
    ws.write(board, {note(QStringLiteral("hello world"))});
    {
        ReferenceIndex index(ws.indexPath());
        reconcileWith(index, ws);
        index.dismiss(QStringLiteral("A"), QStringLiteral("B"));
        index.database()->write([](Database& db) {
            db.execute(QStringLiteral("INSERT INTO features VALUES('id','{\"labels\":[\"cat\"]}')"));
            db.execute(QStringLiteral("PRAGMA user_version=7"));
        });
        ASSERT_EQ(rowCount(index, QStringLiteral("refs")), 1);
    }
    ReferenceIndex reopened(ws.indexPath());
    EXPECT_EQ(rowCount(reopened, QStringLiteral("refs")), 0);
    EXPECT_EQ(rowCount(reopened, QStringLiteral("refs_content")), 0);
    EXPECT_EQ(reopened.recordCount(), 0);
    EXPECT_EQ(rowCount(reopened, QStringLiteral("features")), 1);
    EXPECT_EQ(rowCount(reopened, QStringLiteral("dismissed")), 1);
    EXPECT_EQ(reopened.database()->read([](Database& db) { return db.scalar(QStringLiteral("PRAGMA user_version")).toInt(); }), 10);
}

TEST(SearchIndexFile, UndecodableRowsAreSkippedAtLoad)
{
    SearchWorkspace ws;
    const BoardInfo board = ws.addBoard(QStringLiteral("Board"));
    ws.write(board, {note(QStringLiteral("one")), note(QStringLiteral("two"), 400)});
    {
        ReferenceIndex index(ws.indexPath());
        reconcileWith(index, ws);
        index.database()->write([](Database& db) {
            db.execute(QStringLiteral("UPDATE refs_content SET payload='{' WHERE id=(SELECT min(rowid) FROM refs)"));
            db.execute(QStringLiteral("INSERT INTO label_edges VALUES('nope','l','r',1,'x')"));
        });
    }
    ReferenceIndex reopened(ws.indexPath());
    EXPECT_EQ(reopened.recordCount(), 1);
}

TEST(SearchIndexPool, SharesOneLiveIndexPerPath)
{
    SearchWorkspace ws;
    auto first = ReferenceIndexPool::workspaceIndex(ws.folder.path());
    auto second = ReferenceIndexPool::workspaceIndex(ws.folder.path());
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(first->path().endsWith(QStringLiteral(".sqlite")));
    EXPECT_TRUE(first->path().contains(QStringLiteral("/Search/")));
    auto other = ReferenceIndexPool::workspaceIndex(ws.folder.path() + QLatin1Char('/'));
    EXPECT_NE(other->path(), first->path());
    std::weak_ptr<ReferenceIndex> weak = first;
    first.reset();
    second.reset();
    EXPECT_TRUE(weak.expired());
    auto memoryA = ReferenceIndexPool::index(QStringLiteral(":memory:"));
    auto memoryB = ReferenceIndexPool::index(QStringLiteral(":memory:"));
    EXPECT_NE(memoryA.get(), memoryB.get());
}

TEST(SearchIndexLifetime, IndexesHeldPastTheApplicationObjectLetTheProcessEnd)
{
    TempFolder folder;
    QProcess child;
    child.start(QStringLiteral(QUORVEL_STATIC_INDEX_CHILD),
        {folder.file(QStringLiteral("a.sqlite")), folder.file(QStringLiteral("b.sqlite"))});
    ASSERT_TRUE(child.waitForStarted());
    const bool ended = child.waitForFinished(60000);
    if (!ended)
        child.kill();
    ASSERT_TRUE(ended) << "the process did not end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

// The stored form of each kind of element.
class ProjectionOfKinds : public ::testing::Test {
protected:
    BoardInfo info{QUuid::createUuid(), QStringLiteral("Board"), QStringLiteral("/ws/Board.quorvel"), std::nullopt, false};
    ReferenceProjection::ElementFacts facts;

    ReferenceRecord project(const CanvasElement& element, const BoardInfo& board)
    {
        return ReferenceProjection::element(storedElement(element), board, QStringLiteral("Project"), QStringLiteral("/ws/assets"), facts);
    }
    StoredElement storedElement(const CanvasElement& element) { return StoredElementCodec::encode(element, assets.path()).element; }
    TempFolder assets;
};

TEST_F(ProjectionOfKinds, NoteTitleTextAndBackground)
{
    const QString text = QString(150, QLatin1Char('n'));
    const ReferenceRecord r = project(note(text), info);
    EXPECT_EQ(r.kind, QStringLiteral("note"));
    EXPECT_EQ(r.title.size(), 100);
    EXPECT_EQ(r.canvasText, text);
    ASSERT_EQ(r.evidence.size(), 1);
    EXPECT_EQ(r.evidence[0].label, QStringLiteral("Note"));
    ASSERT_TRUE(r.colorDescriptor);
    EXPECT_EQ(r.colorDescriptor->provenance, QStringLiteral("Note background"));
    EXPECT_EQ(r.id(), ReferenceRecord::composeID(info.id, r.elementID));
    EXPECT_EQ(r.id(), r.id().toUpper());
}

TEST_F(ProjectionOfKinds, LinkSourceIsCanonicalWithoutCredentials)
{
    const ReferenceRecord r = project(link(QStringLiteral("https://Example.COM/Path?utm_source=x&id=3&FBCLID=y#frag"), QStringLiteral("Page")), info);
    EXPECT_EQ(r.source, QStringLiteral("https://example.com/Path?id=3#frag"));
    EXPECT_EQ(r.domain, QStringLiteral("example.com"));
    const ReferenceRecord secret = project(link(QStringLiteral("https://user:secret@host.example/p"), QStringLiteral("P")), info);
    EXPECT_EQ(secret.source, QStringLiteral("https://host.example/p"));
    EXPECT_FALSE(secret.encoded().contains("secret"));
}

TEST_F(ProjectionOfKinds, PastedOriginEvidenceIsScrubbed)
{
    CanvasElement element = image(qRgb(10, 20, 30));
    CanvasPasteOrigin origin;
    origin.sourceURL = QStringLiteral("https://me:hunter2@photos.example/a.png?sig=abc");
    element.pasteOrigin = origin;
    const ReferenceRecord r = project(element, info);
    EXPECT_EQ(r.source, QStringLiteral("https://photos.example/a.png?sig=abc"));
    EXPECT_FALSE(r.encoded().contains("hunter2"));
    bool found = false;
    for (const SearchEvidence& e : r.evidence) {
        if (e.label == QStringLiteral("Clipboard origin (unverified)")) {
            found = true;
            EXPECT_TRUE(e.text.contains(QStringLiteral("https://photos.example/a.png"))) << e.text.toStdString();
            EXPECT_FALSE(e.text.contains(QStringLiteral("sig=")));
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(ProjectionOfKinds, ImagePreviewPathOnlyFromAValidHash)
{
    const CanvasElement element = image(qRgb(1, 2, 3), 0, 0, QSize(10, 8), QStringLiteral("photo.png"));
    const StoredElement stored = storedElement(element);
    const ReferenceRecord r = ReferenceProjection::element(stored, info, QString(), QStringLiteral("/ws/assets"), facts);
    const QString hash = r.assetIdentity;
    EXPECT_EQ(r.title, QStringLiteral("photo.png"));
    EXPECT_EQ(r.previewPath, QStringLiteral("/ws/assets/") + hash.left(2) + QLatin1Char('/') + hash);
    EXPECT_EQ(r.pixelWidth, 10);
    // A foreign package's stored hash never builds a path out of its folder.
    EXPECT_FALSE(ReferenceProjection::assetPath(QStringLiteral("/ws/assets"), QStringLiteral("../../etc/passwd")));
    EXPECT_FALSE(ReferenceProjection::assetPath(QStringLiteral("/ws/assets"), hash.toUpper()));
}

TEST_F(ProjectionOfKinds, WaitingRoomElementsCarryContainerFields)
{
    BoardInfo inbox = info;
    inbox.isInbox = true;
    CanvasElement element = note(QStringLiteral("captured"));
    InboxCapture capture;
    capture.capturedAt = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC);
    capture.batchID = QUuid::createUuid();
    element.capture = capture;
    facts.changedAt = 5;
    const ReferenceRecord r = project(element, inbox);
    EXPECT_EQ(r.fields.value(QStringLiteral("container.kind")), QStringLiteral("inbox"));
    EXPECT_EQ(r.fields.value(QStringLiteral("capturedAt")), QStringLiteral("2025-03-14T09:26:53Z"));
    EXPECT_EQ(r.projectTitle, QString());
    EXPECT_EQ(r.updatedAt, capture.capturedAt.toSecsSinceEpoch());
}

TEST_F(ProjectionOfKinds, PaletteSwatchesShareCoverage)
{
    const ReferenceRecord r = project(palette(QStringLiteral("Sunset"), {Color{1, 0, 0, 1}, Color{0, 0, 1, 1}, Color{0, 1, 0, 1}, Color{1, 1, 1, 1}}), info);
    EXPECT_EQ(r.title, QStringLiteral("Sunset"));
    ASSERT_EQ(r.colors.size(), 4u);
    EXPECT_DOUBLE_EQ(r.colors[0].coverage, 0.25);
    EXPECT_EQ(r.colors[0].hex, QStringLiteral("#FF0000"));
}

TEST_F(ProjectionOfKinds, FontCarriesItsSpecimenEvidenceFactsAndColours)
{
    FontFace face;
    face.hash = sha256Hex("face");
    face.family = QStringLiteral("Sample Sans");
    face.style = QStringLiteral("Bold");
    face.postScriptName = QStringLiteral("SampleSans-Bold");
    face.mime = QStringLiteral("font/otf");
    FontSpecimenSettings settings = FontSpecimenSettings::defaults(QStringLiteral("Sample Sans"));
    settings.text = QStringLiteral("Sphinx of black quartz");
    settings.foreground = NoteColor{0.1, 0.2, 0.3};
    settings.background = NoteColor{1, 1, 1};
    FontElementData data = FontElementData::make(QStringLiteral("Sample Sans"), {face}, settings, QStringLiteral("fontFile"));
    data.sourceURL = QStringLiteral("https://Fonts.Example/sample?utm_source=x");
    StoredElement stored;
    stored.id = QUuid::createUuid();
    stored.width = 360;
    stored.height = 260;
    stored.kind.payload = data;
    const ReferenceRecord r = ReferenceProjection::element(stored, info, QString(), assets.path(), facts);

    EXPECT_EQ(r.kind, QStringLiteral("font"));
    EXPECT_EQ(r.title, QStringLiteral("Sample Sans"));
    EXPECT_EQ(r.source, QStringLiteral("https://fonts.example/sample"));
    ASSERT_EQ(r.evidence.size(), 1);
    EXPECT_EQ(r.evidence[0].label, QStringLiteral("Font specimen"));
    EXPECT_EQ(r.evidence[0].text, QStringLiteral("Sample Sans\nSphinx of black quartz"));
    EXPECT_EQ(r.fields.value(QStringLiteral("fontFamily")), QStringLiteral("Sample Sans"));
    EXPECT_EQ(r.fields.value(QStringLiteral("fontStyles")), QStringLiteral("Bold"));
    EXPECT_EQ(r.fields.value(QStringLiteral("fontFormats")), QStringLiteral("OTF"));
    ASSERT_EQ(r.colors.size(), 2u);
    EXPECT_EQ(r.colors[0].hex, QStringLiteral("#1A334D"));
    EXPECT_EQ(r.colors[1].hex, QStringLiteral("#FFFFFF"));
    ASSERT_TRUE(r.colorDescriptor);
    EXPECT_TRUE(r.colorDescriptor->valid());
    // The specimen is searchable text of the record.
    EXPECT_TRUE(r.searchBody().contains(QStringLiteral("quartz")));
}
