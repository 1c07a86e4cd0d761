/*
 * Checks how references are compared by picture print and by text vector, first through
 * ReferenceIntelligence alone and then through a ReferenceIndex on disk. Pictures generated from a
 * seed are encoded, saved or edited, and the resulting similarity is held against fixed
 * thresholds. The index tests share the FeatureIndex fixture, which writes one board of three
 * pictures and three notes. In them a reconcile has to come before an enrich, and the enrich
 * before a related or semantic query, because features are stored in the index and looked up by an
 * identity derived from the record's inputs.
 */
#include "feature_pictures.h"
#include "search_test_support.h"

#include "platform/sha256.h"
#include "platform/stored_json.h"
#include "search/signals/image_print.h"
#include "search/signals/text_vector.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Makes an image element at the given x on the line y = 0. The canvas size stays 160 by 120
// whatever the picture measures, while pixelSize follows the picture. The asset id is new on each
// call, so two elements made from one picture have no id in common and can only be matched by what
// they show.
CanvasElement featurePicture(const QImage& picture, double x, const QString& name)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = featureEncoded(picture, "JPEG", 90);
    asset.pixelSize = QSizeF(picture.size());
    CanvasElement element(QPointF(x, 0), QSizeF(160, 120), 0, CanvasElementKind::image(asset));
    element.originalFilename = name;
    return element;
}

// Gives an empty list both for a hit without reasons and for an id that is not among the hits. A
// test that a reason is absent therefore also passes when the element was not returned, while a
// test that it is present needs the hit itself.
QStringList featureReasons(const QList<ReferenceHit>& hits, const QString& id)
{
    for (const ReferenceHit& hit : hits) {
        if (hit.id() == id)
            return hit.reasons;
    }
    return {};
}

// Stands in -1 where cosine has no answer, for instance when one text holds no words. That is
// below the thresholds used here, so a missing vector fails a case that expects similarity instead
// of slipping through.
double featureTextSimilarity(const QString& a, const QString& b)
{
    ReferenceIntelligence intelligence;
    return ReferenceIntelligence::cosine(intelligence.vector(a), intelligence.vector(b)).value_or(-1);
}

} // namespace

// MARK: identity, cosine and the stored form

TEST(FeatureIdentity, NamesTheInputsAndTheAnalyser)
{
    ReferenceRecord base;
    base.assetIdentity = QStringLiteral("asset-1");
    base.previewPath = QStringLiteral("/boards/a/assets/ab/preview.png");
    base.title = QStringLiteral("Poster");
    base.evidence = {{QStringLiteral("Note"), QStringLiteral("Sale"), std::nullopt, std::nullopt}};
    const QString identity = ReferenceIntelligence::identity(base);
    ASSERT_TRUE(identity.startsWith(QStringLiteral("native-v1:")));
    // The prefix "native-v1:" is 10 characters and a SHA-256 in hex is 64, so the identity has a
    // fixed length of 74 however long the inputs are. The next check holds the hex digits to lower
    // case; the same digest in upper case would be a different key.
    EXPECT_EQ(identity.size(), 10 + 64);
    EXPECT_EQ(identity.mid(10), identity.mid(10).toLower());

    struct Case {
        const char* name;
        std::function<void(ReferenceRecord&)> change;
        bool same;
    };
    const QString longText(3000, QLatin1Char('x'));
    const Case cases[] = {
        {"only the preview's folder", [](ReferenceRecord& r) { r.previewPath = QStringLiteral("/elsewhere/preview.png"); }, true},
        {"text past the first 2,048 characters",
            [&](ReferenceRecord& r) { r.evidence = {{QStringLiteral("Note"), longText + QStringLiteral("a"), std::nullopt, std::nullopt}}; },
            false},
        {"the title", [](ReferenceRecord& r) { r.title = QStringLiteral("Flyer"); }, false},
        {"the asset", [](ReferenceRecord& r) { r.assetIdentity = QStringLiteral("asset-2"); }, false},
        {"the preview's file name", [](ReferenceRecord& r) { r.previewPath = QStringLiteral("/boards/a/assets/ab/other.png"); }, false},
        {"the evidence", [](ReferenceRecord& r) { r.evidence[0].text = QStringLiteral("Sold"); }, false},
    };
    // Each case changes a fresh copy of the base, so one change cannot hide another. Comparing the
    // equality with the flag lets the same line check both directions: moving the preview to
    // another folder must keep the identity, and renaming its file must not.
    for (const Case& test : cases) {
        ReferenceRecord changed = base;
        test.change(changed);
        EXPECT_EQ(ReferenceIntelligence::identity(changed) == identity, test.same) << test.name;
    }
    // The two texts agree in their first 3,000 characters and differ only in the last one, the
    // 3,001st. That is past the 2,048 that are read, so both records get one identity and would
    // share stored features.
    ReferenceRecord longA = base, longB = base;
    longA.evidence = {{QStringLiteral("Note"), longText + QStringLiteral("a"), std::nullopt, std::nullopt}};
    longB.evidence = {{QStringLiteral("Note"), longText + QStringLiteral("b"), std::nullopt, std::nullopt}};
    EXPECT_EQ(ReferenceIntelligence::identity(longA), ReferenceIntelligence::identity(longB))
        << "only the first 2,048 characters of the evidence count";

    // Features an older analyser made under the bare inputs are not these.
    const QString inputsOnly = QStringList{base.assetIdentity, QStringLiteral("preview.png"), base.title, QStringLiteral("Sale")}
                                   .join(QLatin1Char('|'));
    EXPECT_NE(identity, QStringLiteral("native-v1:") + sha256Hex(inputsOnly.toUtf8()));
}

// Cosine depends on direction and not on length, and has no value where an angle is undefined. For
// {1, 0} and {-2, 0} the product is -2 and the lengths are 1 and 2, so the result is -2 / 2 = -1.
// A zero vector would mean dividing by zero, and vectors of unequal length have no common space,
// so these give no value, not 0, which would read as unrelated.
TEST(FeatureCosine, MeasuresTheAngleOfTwoVectors)
{
    using Vector = std::optional<std::vector<float>>;
    struct Case {
        const char* name;
        Vector a, b;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"itself", std::vector<float>{0.3f, -2, 5}, std::vector<float>{0.3f, -2, 5}, 1.0},
        {"orthogonal", std::vector<float>{1, 0}, std::vector<float>{0, 1}, 0.0},
        {"opposite", std::vector<float>{1, 0}, std::vector<float>{-2, 0}, -1.0},
        {"lengths differ", std::vector<float>{1, 0}, std::vector<float>{1, 0, 0}, std::nullopt},
        {"a zero vector", std::vector<float>{0, 0}, std::vector<float>{1, 0}, std::nullopt},
        {"empty", std::vector<float>{}, std::vector<float>{}, std::nullopt},
        {"one absent", std::nullopt, std::vector<float>{1}, std::nullopt},
    };
    for (const Case& test : cases) {
        const std::optional<double> got = ReferenceIntelligence::cosine(test.a, test.b);
        // Whether there is a value is settled before the value is read. After this assertion a
        // result implies an expected number, so both can be dereferenced below.
        ASSERT_EQ(got.has_value(), test.expected.has_value()) << test.name;
        if (got) {
            EXPECT_NEAR(*got, *test.expected, 1e-6) << test.name;
        }
    }
}

TEST(FeatureJson, LabelsAreRequiredAndTheRestOptional)
{
    // An empty label list satisfies the reader, and the members left out come back as absent, not
    // as empty vectors or bytes. The object read at the end of this block has a vector but no
    // labels key and is refused as a whole.
    const ReferenceFeatures bare = ReferenceFeatures::fromJson(decodeStoredJsonObject(QByteArray(R"({"labels": []})")));
    EXPECT_FALSE(bare.vector.has_value());
    EXPECT_FALSE(bare.printData.has_value());
    EXPECT_TRUE(bare.labels.isEmpty());
    EXPECT_THROW(ReferenceFeatures::fromJson(decodeStoredJsonObject(QByteArray(R"({"vector": [1]})"))), JsonDecodingError);

    ReferenceFeatures full;
    // Both numbers are exact in binary, 1/2 and -1/4, so the vector can be compared for equality
    // after its way through JSON without a tolerance. The print is raw bytes and must also return
    // unchanged.
    full.vector = std::vector<float>{0.5f, -0.25f};
    full.printData = ImagePrint::of(featureScene(3)).encoded();
    EXPECT_EQ(ReferenceFeatures::fromJson(full.toJson()).printData, full.printData);
    EXPECT_EQ(ReferenceFeatures::fromJson(full.toJson()).vector, full.vector);
}

// MARK: appearance

TEST(FeatureAppearance, TheSamePictureAfterEditsLooksAlikeAndOthersDoNot)
{
    ReferenceIntelligence intelligence;
    // One limit serves both halves of the test: edits of a scene must score above it, and
    // different scenes at it or below. Moving it, or the print's weighting, to help one half can
    // break the other.
    constexpr double kSimilarAppearance = 0.35;
    QList<QByteArray> originals;
    // The seeds are multiples of 7919, so the third scene is made from 23757. The failure messages
    // give the small number, which has to be multiplied again to rebuild the scene.
    for (quint32 seed = 1; seed <= 10; ++seed) {
        const QImage picture = featureScene(seed * 7919);
        const QByteArray print = ImagePrint::of(picture).encoded();
        originals.append(print);
        struct Edit {
            const char* name;
            QImage edited;
        };
        // The crops fit a scene of 640 by 480: 24 + 592 + 24 = 640 and 18 + 444 + 18 = 480 take a
        // margin from every side, while 608 by 456 from the top left corner drops 32 columns at
        // the right and 24 rows at the bottom.
        const Edit edits[] = {
            {"re-encoded", featureReencoded(picture, 60)},
            {"rescaled", picture.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)},
            {"enlarged", picture.scaled(1280, 960, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)},
            {"cropped at every edge", picture.copy(24, 18, 592, 444)},
            {"cropped at two edges", picture.copy(0, 0, 608, 456)},
            {"brightened", featureBrightened(picture, 1.12)},
            {"darkened", featureBrightened(picture, 0.88)},
        };
        for (const Edit& edit : edits) {
            const std::optional<double> similarity = intelligence.appearance(print, ImagePrint::of(edit.edited).encoded());
            ASSERT_TRUE(similarity.has_value());
            EXPECT_GT(*similarity, kSimilarAppearance) << "scene " << seed << ", " << edit.name;
        }
        // A missing result counts as 0 here and as 1 in the comparison of different scenes below.
        // In both places the fallback is the value that fails, so a print that cannot be compared
        // is not mistaken for a good answer.
        EXPECT_DOUBLE_EQ(intelligence.appearance(print, print).value_or(0), 1.0) << "identical prints";
    }
    for (qsizetype i = 0; i < originals.size(); ++i) {
        // Starting at i + 1 takes each pair once and leaves out a scene against itself, which
        // would score 1. Ten scenes give 45 pairs.
        for (qsizetype j = i + 1; j < originals.size(); ++j)
            EXPECT_LE(intelligence.appearance(originals[i], originals[j]).value_or(1), kSimilarAppearance)
                << "scenes " << i + 1 << " and " << j + 1;
    }
}

// Damaged bytes give no value instead of a low similarity. The four inputs are empty, a short
// word, a print that lacks its last byte, and a print of the right length whose first four bytes
// are replaced. A check of the length alone would accept the last one.
TEST(FeatureAppearance, BytesThatAreNoPrintCompareToNothing)
{
    ReferenceIntelligence intelligence;
    const QByteArray print = ImagePrint::of(featureScene(5)).encoded();
    for (const QByteArray& bytes : {QByteArray(), QByteArray("print"), print.left(print.size() - 1),
             QByteArray("xxxx") + print.mid(4)})
        EXPECT_FALSE(intelligence.appearance(print, bytes).has_value()) << bytes.toHex().toStdString();
}

// MARK: meaning

TEST(FeatureMeaning, SharedWordsAndStemsClearTheSearchThresholdsAndUnrelatedTextsDoNot)
{
    // The thresholds the index applies: a query of fewer than three words
    // needs 0.6, a longer one 0.45; related references need 0.5.
    const QString chair = QStringLiteral("Lounge chair. . A walnut lounge chair with leather cushions");
    // The texts have the form that analysis gives a record without labels: title, labels and
    // evidence joined by a full stop and a space. The empty label part leaves the two stops in a
    // row.
    const QString armchair = QStringLiteral("Leather armchair. . An armchair of walnut and leather");
    const QString harbour = QStringLiteral("Harbour at dusk. . Boats moored in the harbour at dusk");
    const QString photos = QStringLiteral("Street photographs. . Black and white photographs of Paris");
    const QString recipe = QStringLiteral("Pancakes. . A recipe for buttermilk pancakes with syrup");
    struct Case {
        const char* name;
        QString a, b;
        double threshold;
        bool above;
    };
    // The pairs expected to stay below share no whole word, such as "boats at dusk" and the
    // pancake recipe. Those expected above share words or a stem: "photography" has to meet
    // "photographs" and still clear 0.6, although the rest of that text does not match the query.
    const Case cases[] = {
        {"one word in the text", QStringLiteral("chair"), chair, 0.6, true},
        {"two words in the text", QStringLiteral("harbour boats"), harbour, 0.6, true},
        {"a stem of a word in the text", QStringLiteral("photography"), photos, 0.6, true},
        {"one word not in the text", QStringLiteral("chair"), harbour, 0.6, false},
        {"another word", QStringLiteral("typeface"), photos, 0.6, false},
        {"two unrelated words", QStringLiteral("walnut cushions"), recipe, 0.6, false},
        {"three words, one a plural", QStringLiteral("walnut leather chairs"), chair, 0.45, true},
        {"three words about photos", QStringLiteral("black white photography"), photos, 0.45, true},
        {"three unrelated words", QStringLiteral("walnut leather chairs"), harbour, 0.45, false},
        {"three other unrelated words", QStringLiteral("boats at dusk"), recipe, 0.45, false},
        {"two texts about the same chair", chair, armchair, 0.5, true},
        {"a chair and a harbour", chair, harbour, 0.5, false},
        {"photographs and pancakes", photos, recipe, 0.5, false},
    };
    for (const Case& test : cases) {
        const double similarity = featureTextSimilarity(test.a, test.b);
        if (test.above)
            EXPECT_GT(similarity, test.threshold) << test.name;
        else
            EXPECT_LE(similarity, test.threshold) << test.name;
    }
}

// The vector of a text depends only on its folded words within the length limit. Unit length is
// checked through the sum of squares, which is 1 exactly when the length is 1, so no root is
// needed. The sum is kept in double so that adding up many float squares does not use up the
// tolerance of 1e-5.
TEST(FeatureMeaning, VectorsAreUnitLengthFixedAndNoneWithoutWords)
{
    ReferenceIntelligence intelligence;
    for (const QString& text : {QStringLiteral("chair"), QStringLiteral("Crème brûlée, twice: crème brûlée")}) {
        const auto vector = intelligence.vector(text);
        ASSERT_TRUE(vector.has_value()) << text.toStdString();
        EXPECT_EQ(vector->size(), size_t(TextVector::kDimensions + 1));
        double norm = 0;
        for (float value : *vector)
            norm += double(value) * value;
        EXPECT_NEAR(norm, 1.0, 1e-5);
    }
    EXPECT_EQ(intelligence.vector(QStringLiteral("Crème Brûlée")), intelligence.vector(QStringLiteral("creme brulee")))
        << "folded alike";
    // Punctuation alone gives no vector at all. A vector of zeros would have no direction, and its
    // cosine would be undefined anyway.
    EXPECT_FALSE(intelligence.vector(QStringLiteral(" . , ")).has_value());
    // The run of 2,048 letters fills the limit exactly, so the space and "zebra" begin at
    // character 2,049 and must leave the vector unchanged.
    EXPECT_EQ(intelligence.vector(QString(2048, QLatin1Char('a')) + QStringLiteral(" zebra")),
        intelligence.vector(QString(2048, QLatin1Char('a'))))
        << "only the first 2,048 characters count";
}

// MARK: analysis

TEST(FeatureAnalysis, APictureGetsAPrintAndEveryRecordAVectorOfItsText)
{
    TempFolder folder;
    const QString picture = folder.file(QStringLiteral("scene.jpg"));
    ASSERT_TRUE(featureScene(11, QSize(2000, 1500)).save(picture, "JPEG", 90));
    const QString broken = folder.file(QStringLiteral("broken.png"));
    {
        // The inner block ends the life of the file object, which closes it and writes out its
        // buffer. Without that the analyser could find an empty file instead of the unreadable
        // bytes the case is about.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    ReferenceIntelligence intelligence;
    struct Case {
        const char* name;
        std::optional<QString> preview;
        bool print;
    };
    // Only the readable picture yields a print. The text vector is expected in every case, so a
    // preview that is missing or cannot be decoded must not cost the record its meaning or make
    // analysis throw.
    const Case cases[] = {
        {"no preview", std::nullopt, false},
        {"a large picture", picture, true},
        {"unreadable bytes", broken, false},
        {"a missing file", folder.file(QStringLiteral("gone.png")), false},
    };
    for (const Case& test : cases) {
        ReferenceRecord record;
        record.title = QStringLiteral("Poster");
        record.previewPath = test.preview;
        record.evidence = {{QStringLiteral("Text"), QStringLiteral("Sale"), std::nullopt, std::nullopt}};
        const ReferenceFeatures features = intelligence.analyze(record);
        EXPECT_TRUE(features.labels.isEmpty()) << test.name;
        EXPECT_EQ(features.printData.has_value(), test.print) << test.name;
        EXPECT_EQ(features.vector, intelligence.vector(QStringLiteral("Poster. . Sale"))) << test.name;
    }
    // The print of the file is that of the picture at analysis size.
    ReferenceRecord record;
    // This record has no title and no evidence, so only the picture counts. The saved file is a
    // JPEG of 2000 by 1500 and the scene compared with it is made anew at its default size. The
    // prints need not be equal, hence a bound of 0.8 and not 1.
    record.previewPath = picture;
    const QByteArray print = *intelligence.analyze(record).printData;
    EXPECT_GT(intelligence.appearance(print, ImagePrint::of(featureScene(11)).encoded()).value_or(0), 0.8);
}

TEST(FeatureMeaning, FileNamesDefaultTitlesAndCameraNumbersCarryNoMeaning)
{
    struct Case {
        const char* title;
        bool meaningful;
    };
    // An extension is enough to rule a title out: "walnut-chair.png" is refused although it names
    // its subject, and "Walnut lounge chair" is accepted. A number does not spoil a title that has
    // a word of its own, as in "Poster 2" and "Paris 1999", whereas camera prefixes, bare dates
    // and default titles are refused.
    const Case cases[] = {
        {"IMG_2041.jpg", false}, {"IMG_2042", false}, {"DSC01234.JPG", false}, {"PXL_20231104_153012345.MP.jpg", false},
        {"Screenshot 2024-03-01 at 10.22.31", false}, {"Screen Shot 2020-01-01 at 9.00.00 PM.png", false},
        {"walnut-chair.png", false}, {"clip.mov", false}, {"Image", false}, {"Untitled", false}, {"untitled palette", false},
        {"20230101_101010", false}, {"  ", false},
        {"Poster", true}, {"Poster 2", true}, {"Walnut lounge chair", true}, {"Paris 1999", true}, {"Pantone 186", true},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ReferenceIntelligence::titleCarriesMeaning(QString::fromUtf8(test.title)), test.meaningful) << test.title;

    // Two pictures with camera names and nothing else have no meaning to
    // compare; their titles stay out of a text that has more.
    ReferenceIntelligence intelligence;
    ReferenceRecord first;
    first.title = QStringLiteral("IMG_2041.jpg");
    ReferenceRecord second;
    second.title = QStringLiteral("IMG_2042.jpg");
    ReferenceRecord untitled;
    untitled.title = QStringLiteral("Image");
    EXPECT_EQ(intelligence.analyze(first).vector, std::nullopt);
    EXPECT_EQ(intelligence.analyze(second).vector, std::nullopt);
    EXPECT_EQ(intelligence.analyze(untitled).vector, std::nullopt);
    // A record without meaning is not even similar to itself. If an absent vector counted as equal
    // to another absent one, every pair of untitled pictures would be related by meaning.
    EXPECT_EQ(ReferenceIntelligence::cosine(intelligence.analyze(untitled).vector, intelligence.analyze(untitled).vector), std::nullopt);
    // With evidence present, the camera name still drops out but its place stays: an empty title,
    // the label "poster" and the text "Sale" joined by ". " give ". poster. Sale".
    first.evidence = {{QStringLiteral("Text"), QStringLiteral("Sale"), std::nullopt, std::nullopt}};
    EXPECT_EQ(ReferenceIntelligence::analysedText(first, {QStringLiteral("poster")}), QStringLiteral(". poster. Sale"));
}

// MARK: through the index

class FeatureIndex : public ::testing::Test {
protected:
    // The workspace has to be declared before the board, because members are initialised in the
    // order of their declaration and the board's initialiser calls into the workspace.
    SearchWorkspace ws;
    BoardInfo board = ws.addBoard(QStringLiteral("Moodboard"));
    // The first two pictures come from the same seed, the second of them scaled to 320 by 240, and
    // the third from another seed. Of the notes, two share "walnut" and "leather" and the third
    // shares neither. So each kind of comparison has one match and one that must not match.
    CanvasElement scene = featurePicture(featureScene(101), 0, QStringLiteral("first.jpg"));
    CanvasElement copy = featurePicture(featureScene(101).scaled(320, 240), 9000, QStringLiteral("second.jpg"));
    CanvasElement other = featurePicture(featureScene(202), 18000, QStringLiteral("third.jpg"));
    CanvasElement chair = note(QStringLiteral("A walnut lounge chair with leather cushions"), 27000, 0);
    CanvasElement armchair = note(QStringLiteral("Leather armchair of walnut wood"), 36000, 0);
    CanvasElement photos = note(QStringLiteral("Street photographs of Paris"), 45000, 0);

    void SetUp() override { ws.write(board, {scene, copy, other, chair, armchair, photos}); }
    // Builds the key under which the index reports hits. The ids of board and elements differ from
    // run to run, so the tests have to compute it.
    QString id(const CanvasElement& element) const { return ReferenceRecord::composeID(board.id, element.id); }
};

// The panel asks after every search; each answer follows the changes made
// since the last one, whichever way they came.
TEST_F(FeatureIndex, UnenrichedIDsFollowEveryChange)
{
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    QStringList all = {id(scene), id(copy), id(other), id(chair), id(armchair), id(photos)};
    // Answers are compared as lists, so the order counts. The ids are not known beforehand, and
    // the order of the elements on the board says nothing about the order of the answer. Removing
    // ids from this sorted list later keeps it sorted.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(index.unenrichedIDs(), all);
    ASSERT_EQ(index.unenrichedIDs(), all);

    struct Step {
        const char* name;
        std::function<void()> change;
        std::function<QStringList()> expected;
    };
    // Starts from the chair's record and makes it a different reference. The cached id has to be
    // cleared, since id() prefers it and would still name the chair. The title goes into the
    // identity, so the new one keeps the chair's stored features from covering this record.
    const ReferenceRecord added = [&] {
        ReferenceRecord record = *index.record(id(chair));
        record.elementID = QUuid::createUuid();
        record.cachedID.reset();
        record.title = QStringLiteral("A new sketch");
        return record;
    }();
    const QString addedID = ReferenceRecord::composeID(board.id, added.elementID);
    // The steps build on each other and must keep this order. They are stored as functions so that
    // each runs against the index as the step before left it: "the rest enriched" asks for the
    // open ids only once two are done, and a record added after that is the single one open.
    const std::vector<Step> steps = {
        {"two enriched", [&] { index.enrich({id(scene), id(chair)}); },
            [&] { QStringList rest = all; rest.removeAll(id(scene)); rest.removeAll(id(chair)); return rest; }},
        {"the rest enriched", [&] { index.enrich(index.unenrichedIDs()); }, [] { return QStringList{}; }},
        {"a record added", [&] { index.replace(board.id, {added}, QSet<QUuid>{added.elementID}); },
            [&] { return QStringList{addedID}; }},
        {"the board emptied", [&] { index.replace(board.id, {}); }, [] { return QStringList{}; }},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(index.unenrichedIDs(), step.expected()) << step.name;
        EXPECT_EQ(index.unenrichedIDs(), step.expected()) << step.name << " (asked again)";
    }
}

TEST_F(FeatureIndex, RelatedSearchFindsTheSamePictureAndTheSameSubject)
{
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    // The count shows that all six elements were analysed. The test stops here otherwise, as the
    // queries below would find nothing to compare.
    ASSERT_EQ(index.enrich(index.unenrichedIDs()), 6);
    EXPECT_TRUE(index.unenrichedIDs().isEmpty());

    // The limit of 10 exceeds the five other elements, so none is cut off. The checks look at
    // reasons and not at mere presence, because an element may be returned for another reason.
    const QList<ReferenceHit> looks = index.related(id(scene), RelationshipMode::Appearance, std::nullopt, 10);
    EXPECT_TRUE(featureReasons(looks, id(copy)).contains(QStringLiteral("Similar appearance")));
    EXPECT_FALSE(featureReasons(looks, id(other)).contains(QStringLiteral("Similar appearance")));

    const QList<ReferenceHit> meaning = index.related(id(chair), RelationshipMode::Content, std::nullopt, 10);
    EXPECT_TRUE(featureReasons(meaning, id(armchair)).contains(QStringLiteral("Similar meaning")));
    EXPECT_FALSE(featureReasons(meaning, id(photos)).contains(QStringLiteral("Similar meaning")));
}

TEST_F(FeatureIndex, TheSemanticPassFindsAStemTheWordsMissed)
{
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    ReferenceQuery query;
    // The search runs before enrichment with the semantic part switched off, which shows that the
    // words alone find nothing. The hit further down can then only come from the vectors.
    query.text = QStringLiteral("photographic");
    query.semantic = false;
    EXPECT_EQ(index.search(query).total, 0) << "no word starts so, nor is one letter away";
    index.enrich(index.unenrichedIDs());
    query.semantic = true;
    const ReferencePage page = index.search(query);
    EXPECT_TRUE(page.semanticAvailable);
    // Asserted and not just expected, because first() must not be called on an empty list. Exactly
    // one hit also means that the other five elements stayed out.
    ASSERT_EQ(hitTitles(page).size(), 1);
    EXPECT_EQ(page.hits.first().id(), id(photos));
    EXPECT_TRUE(page.hits.first().reasons.contains(QStringLiteral("Similar meaning")));
}

TEST_F(FeatureIndex, TheSemanticPassFollowsWritesAndFiltersAfterTheWordsRan)
{
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    index.enrich(index.unenrichedIDs());
    ReferenceQuery words;
    words.text = QStringLiteral("photographic");
    words.semantic = false;
    // The two queries differ in nothing but the semantic flag, so the second is the continuation
    // of the first and not a new search.
    ReferenceQuery meaning = words;
    meaning.semantic = true;
    // Each semantic pass follows the words' pass of the same query, as the
    // panel runs them.
    auto semanticIDs = [&](const ReferenceQuery& query) {
        QStringList ids;
        for (const ReferenceHit& hit : index.search(query).hits) {
            if (hit.reasons.contains(QStringLiteral("Similar meaning")))
                ids.append(hit.id());
        }
        // Sorted because the hits arrive by rank, while the expected ids are compared in plain
        // string order. Hits without the reason are dropped before, so a match by words does not
        // count here.
        ids.sort();
        return ids;
    };
    EXPECT_EQ(index.search(words).total, 0);
    EXPECT_EQ(semanticIDs(meaning), QStringList{id(photos)});
    EXPECT_EQ(semanticIDs(meaning), QStringList{id(photos)}) << "asked again, the same answer";

    ReferenceQuery pictures = meaning;
    // The only semantic match is a note, so a filter for images has to empty the answer. The
    // words' pass just before ran without the filter, and its candidates must not be taken over as
    // they are.
    pictures.kinds = {QStringLiteral("image")};
    EXPECT_EQ(index.search(words).total, 0);
    EXPECT_TRUE(semanticIDs(pictures).isEmpty()) << "a kind filter set after the words' pass";

    // A note written between the words' pass and the semantic pass.
    EXPECT_EQ(index.search(words).total, 0);
    // Same text as the existing note, so both should match equally well. The words' pass above ran
    // before this note existed, and the semantic pass below still has to report it.
    const CanvasElement again = note(QStringLiteral("Street photographs of Paris"), 54000, 0);
    ws.write(board, {scene, copy, other, chair, armchair, photos, again});
    reconcileWith(index, ws);
    index.enrich(index.unenrichedIDs());
    QStringList both{id(photos), id(again)};
    both.sort();
    EXPECT_EQ(semanticIDs(meaning), both);
}

TEST_F(FeatureIndex, FeaturesOfAnOlderAnalyserAreComputedAgain)
{
    QString staleIdentity;
    {
        // The first index lives only in this block and is destroyed before a second one opens the
        // same path, so what is tested below is read from the stored database and not from memory.
        ReferenceIndex index(ws.indexPath());
        reconcileWith(index, ws);
        const ReferenceRecord record = *index.record(id(chair));
        QStringList texts;
        for (const SearchEvidence& item : record.evidence)
            texts.append(item.text);
        // What an analyser that did not name itself stored: the inputs only,
        // with a vector of another shape.
        const QString inputs = QStringList{record.assetIdentity, QString(), record.title, texts.join(QLatin1Char('\n'))}
                                   .join(QLatin1Char('|'));
        // The prefix is the current one, so only the hash can tell the old row apart. The empty
        // second part stands where the file name of a preview would go, which a note does not
        // have.
        staleIdentity = QStringLiteral("native-v1:") + sha256Hex(inputs.toUtf8());
        index.database()->write([&](Database& db) {
            // The planted vector has three elements, and cosine gives no value for unequal
            // lengths. If this row were taken for the chair, "Similar meaning" with the armchair
            // could not appear below.
            db.execute(QStringLiteral("INSERT OR REPLACE INTO features VALUES(?,?)"),
                {staleIdentity, QByteArray(R"({"labels":[],"vector":[1,0,0]})")});
        });
    }
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    EXPECT_TRUE(index.unenrichedIDs().contains(id(chair)));
    index.enrich(index.unenrichedIDs());
    const QList<ReferenceHit> meaning = index.related(id(chair), RelationshipMode::Content, std::nullopt, 10);
    EXPECT_TRUE(featureReasons(meaning, id(armchair)).contains(QStringLiteral("Similar meaning")))
        << "compared with a vector of this analyser";
    EXPECT_EQ(rowCount(index, QStringLiteral("features"), QStringLiteral("identity='") + staleIdentity + QStringLiteral("'")), 1)
        << "the old row is left alone, never read for this record";
}

TEST_F(FeatureIndex, ASearchAnswersWhileEnrichmentDecodes)
{
    // Analysis runs on the enriching thread: a search meanwhile is answered
    // by the index without waiting for the batch.
    class SlowIntelligence : public ReferenceIntelligence {
    public:
        std::function<void()> during;
        ReferenceFeatures analyze(const ReferenceRecord& record) override
        {
            // The hook runs for the first record only, so the batch triggers one search and not
            // six. It is cleared after it has returned, since emptying a function while it runs
            // would destroy what it is executing.
            if (during) {
                during();
                during = {};
            }
            return ReferenceIntelligence::analyze(record);
        }
    };
    // The test keeps its own pointer to the object it hands to the index, so it can set the hook
    // after the index is built and reconciled.
    auto intelligence = std::make_shared<SlowIntelligence>();
    ReferenceIndex index(ws.indexPath(), intelligence);
    reconcileWith(index, ws);
    // No search gives a negative total, so a hook that never ran shows up as -1.
    int total = -1;
    // The search is made from inside analyze, while enrich has not yet returned. If the index held
    // on to something that a search needs for the length of the batch, this call would block or
    // fail. Two notes contain "walnut", the chair and the armchair, hence the total of 2.
    intelligence->during = [&] {
        ReferenceQuery query;
        query.text = QStringLiteral("walnut");
        total = index.search(query).total;
    };
    EXPECT_EQ(index.enrich(index.unenrichedIDs()), 6);
    EXPECT_EQ(total, 2);
}
