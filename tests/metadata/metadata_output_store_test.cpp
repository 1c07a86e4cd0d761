#include "metadata/metadata_input.h"
#include "metadata/metadata_repository.h"
#include "colour/output/metadata_error.h"
#include "colour/output/metadata_output.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "store/board_database.h"
#include "support/test_support.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

MetadataOutput sampleOutput(const QString& word)
{
    MetadataOutput output;
    MetadataField open{QStringLiteral("width"), QStringLiteral("Width (px)"), QStringLiteral("640"), 640.0, false};
    MetadataField secret{QStringLiteral("gps"), QStringLiteral("Location"), QStringLiteral("hidden"), std::nullopt, true};
    output.fields = {open, secret};
    MetadataText text;
    text.ordinal = 0;
    text.text = word;
    output.text = {text};
    output.colors = {MetadataColor{QStringLiteral("#A1B2C3"), 0.5, {50, 1, 2}}};
    output.artifacts = {MetadataArtifact{sha256Hex(word.toUtf8()), QStringLiteral("html"), QStringLiteral("text/html"), 10}};
    return output;
}

} // namespace

TEST(MetadataOutputStore, MirrorsTextFacetsColoursAndArtifactsAndReplacesThem)
{
    TempFolder folder;
    auto queue = DatabaseQueue::open(folder.file(QStringLiteral("canvas.sqlite")), BoardDatabase::defaultOptions(false));
    BoardDatabase::migrate(*queue);
    auto count = [&](const QString& sql) { return queue->read([&](Database& db) { return db.scalar(sql).toLongLong(); }); };

    queue->write([](Database& db) { MetadataRepository::storeOutput(sampleOutput(QStringLiteral("lighthouse")), "image:x", "image.properties", "sig", db); });
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_text_segments")), 2) << "the segment and the fields summary";
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_text_segments WHERE ordinal=-1 AND text='Width (px): 640'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_facets")), 1) << "sensitive fields stay in the payload";
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_colors")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_artifacts")), 1);

    queue->write([](Database& db) { MetadataRepository::storeOutput(sampleOutput(QStringLiteral("harbour")), "image:x", "image.properties", "sig2", db); });
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_text_fts WHERE metadata_text_fts MATCH 'lighthouse'")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_text_fts WHERE metadata_text_fts MATCH 'harbour'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_results")), 1);

    queue->write([](Database& db) { MetadataRepository::storeOutput(sampleOutput(QStringLiteral("page")), "link:y", "link.fetch", "sig", db); });
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_text_segments WHERE processor='link.fetch'")), 0);
}

TEST(MetadataArtifacts, AreWrittenOnceUnderTheirHash)
{
    TempFolder folder;
    MetadataInput input;
    input.assetDirectory = folder.path();
    EXPECT_THROW(input.writeArtifact(QByteArray(), "html", "text/html"), MetadataError);
    const MetadataArtifact first = input.writeArtifact("<html></html>", "html", "text/html");
    const MetadataArtifact second = input.writeArtifact("<html></html>", "html", "text/html");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.bytes, 13);
    EXPECT_EQ(readFileBytes(folder.file(first.hash.left(2) + u'/' + first.hash)), QByteArray("<html></html>"));
    EXPECT_EQ(QDir(folder.file(first.hash.left(2))).entryList(QDir::Files).size(), 1);
}
