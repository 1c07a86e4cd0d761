#include "search/types/reference_record.h"

#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;

namespace {

ReferenceRecord sample()
{
    ReferenceRecord r;
    r.boardID = QUuid(QStringLiteral("{0a0b0c0d-0000-4000-8000-000000000001}"));
    r.elementID = QUuid(QStringLiteral("{0a0b0c0d-0000-4000-8000-0000000000ff}"));
    r.title = QStringLiteral("Title");
    r.kind = QStringLiteral("image");
    r.width = 100;
    r.height = 50;
    return r;
}

ElementAnnotation annotation(const QString& body, std::optional<double> time = std::nullopt)
{
    ElementAnnotation a;
    a.id = QUuid::createUuid();
    a.body = body;
    a.anchor.time = time;
    return a;
}

} // namespace

TEST(ReferenceRecordMembers, IdentityIsTheTwoUpperCaseUuidsOrTheCachedId)
{
    ReferenceRecord r = sample();
    EXPECT_EQ(r.id(), QStringLiteral("0A0B0C0D-0000-4000-8000-000000000001:0A0B0C0D-0000-4000-8000-0000000000FF"));
    r.cachedID = QString();
    EXPECT_EQ(r.id(), QString());
}

TEST(ReferenceRecordMembers, BodiesJoinEvidenceAndAnnotations)
{
    ReferenceRecord r = sample();
    EXPECT_EQ(r.searchBody(), QString());
    r.evidence = {{QStringLiteral("A"), QStringLiteral("one")}, {QStringLiteral("B"), QStringLiteral("two")}};
    EXPECT_EQ(r.body(), QStringLiteral("one\ntwo"));
    EXPECT_EQ(r.searchBody(), r.body());
    r.evidence.clear();
    r.annotations = QList<ElementAnnotation>{annotation(QStringLiteral("x")), annotation(QStringLiteral("y"), 3.5)};
    const QString sep = QStringLiteral("\n quorvelannotationboundary \n");
    EXPECT_EQ(r.searchBody(), sep + QStringLiteral("x") + sep + QStringLiteral("y"));
    const QList<SearchEvidence> notes = r.annotationEvidence();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_FALSE(notes[0].time);
    EXPECT_EQ(notes[1].time, 3.5);
    EXPECT_EQ(notes[0].annotationID, r.annotations->at(0).id);
}

TEST(ReferenceRecordMembers, MetadataLinesSortByCodePoint)
{
    ReferenceRecord r = sample();
    r.fields.insert(QStringLiteral("b"), QStringLiteral("2"));
    r.fields.insert(QStringLiteral("a"), QStringLiteral("1"));
    r.fields.insert(QStringLiteral("Z"), QStringLiteral("0"));
    EXPECT_EQ(r.metadataText(), QStringLiteral("Z: 0\na: 1\nb: 2"));
}

TEST(ReferenceRecordMembers, NoteTextFromCanvasTextOrFirstNoteEvidence)
{
    ReferenceRecord r = sample();
    r.kind = QStringLiteral("note");
    r.evidence = {{QStringLiteral("Other"), QStringLiteral("o")}, {QStringLiteral("Note"), QStringLiteral("first")},
        {QStringLiteral("Note"), QStringLiteral("second")}};
    EXPECT_EQ(r.noteText(), QStringLiteral("first"));
    r.kind = QStringLiteral("Note");
    EXPECT_FALSE(r.noteText());
    r.canvasText = QString();
    EXPECT_EQ(r.noteText(), QString());
}

TEST(ReferenceRecordMembers, BoundsEncloseTheRotatedElement)
{
    ReferenceRecord r = sample();
    r.rotation = 90;
    const QRectF b = r.bounds();
    EXPECT_NEAR(b.x(), 25, 1e-9);
    EXPECT_NEAR(b.y(), -25, 1e-9);
    EXPECT_NEAR(b.width(), 50, 1e-9);
    EXPECT_NEAR(b.height(), 100, 1e-9);
    r.rotation = 0;
    EXPECT_EQ(r.bounds(), QRectF(0, 0, 100, 50));
}

TEST(ReferenceRecordJson, RoundTripsWithSortedKeysAndOmittedOptionals)
{
    ReferenceRecord r = sample();
    r.evidence = {{QStringLiteral("Note"), QStringLiteral("t"), std::vector<double>{0.1, 0.2}, 1.5, QUuid::createUuid()}};
    r.fields.insert(QStringLiteral("k"), QStringLiteral("v"));
    r.colors = {{QStringLiteral("#FF0000"), 0.5, {53.2, 80.1, 67.2}}};
    r.annotations = QList<ElementAnnotation>{annotation(QStringLiteral("hello"))};
    const QByteArray bytes = r.encoded();
    EXPECT_FALSE(bytes.contains("projectID"));
    EXPECT_TRUE(bytes.contains("\"projectTitle\":\"\""));
    EXPECT_TRUE(bytes.startsWith("{\"annotations\":"));
    const ReferenceRecord back = ReferenceRecord::decode(bytes);
    EXPECT_EQ(back.encoded(), bytes);
    EXPECT_EQ(back.evidence, r.evidence);
}

TEST(ReferenceRecordJson, ReadingIsAllOrNothing)
{
    QJsonObject json = sample().toJson();
    json.remove(QStringLiteral("pending"));
    EXPECT_THROW(ReferenceRecord::fromJson(json), JsonDecodingError);
    json = sample().toJson();
    json.insert(QStringLiteral("previewPath"), QJsonValue::Null);
    EXPECT_FALSE(ReferenceRecord::fromJson(json).previewPath);
    json.insert(QStringLiteral("boardID"), QStringLiteral("not-a-uuid"));
    EXPECT_THROW(ReferenceRecord::fromJson(json), JsonDecodingError);
    ReferenceRecord bad = sample();
    bad.x = std::nan("");
    EXPECT_THROW(bad.encoded(), JsonEncodingError);
}

TEST(ReferenceRecordJson, EvidenceEqualityTellsEmptyBoxFromNone)
{
    SearchEvidence a{QStringLiteral("L"), QStringLiteral("t")};
    SearchEvidence b = a;
    b.box = std::vector<double>{};
    EXPECT_NE(a, b);
}
