/*
 * Checks when an update may be offered and how version labels are compared and shown.
 * UpdateFeed::evaluate takes the feed bytes, a base64 signature, a base64 public key and the
 * running version, and gives an offer when the signature fits those exact bytes, the page is https
 * and the version is newer. The key pairs are generated while the tests run, so a test can sign a
 * feed correctly, with a foreign key or over other bytes.
 */
#include "ui/app/app_updater.h"
#include "ui/app/app_version.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::testing {
namespace {

// A fresh Ed25519 key pair made by the test.
struct KeyPair {
    KeyPair()
        : key(nullptr, EVP_PKEY_free)
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY* made = nullptr;
        EVP_PKEY_keygen_init(context.get());
        EVP_PKEY_keygen(context.get(), &made);
        key.reset(made);
    }
    QString publicKeyBase64() const
    {
        unsigned char raw[32];
        // Holds the buffer size going in and the written size coming out. A raw Ed25519 public key
        // is 32 bytes and a signature 64.
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), int(length)).toBase64());
    }
    QByteArray sign(const QByteArray& payload) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 hashes inside the scheme, so no digest is named, and OpenSSL signs with such a
        // key through the one-shot EVP_DigestSign.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(payload.constData()), payload.size());
        return QByteArray(reinterpret_cast<const char*>(signature), int(length)).toBase64();
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key;
};

TEST(AppUpdater, OffersOnlyANewerReleaseFromACorrectlySignedFeed)
{
    const KeyPair quorvel, stranger;
    const QByteArray feed = R"({"version":"2.1.0","page":"https://quorvel.example/download"})";
    // Newer and on https like the genuine feed, so the signature made for the other bytes is what
    // must refuse it.
    const QByteArray tampered = R"({"version":"2.1.0","page":"https://evil.example/download"})";
    const QByteArray older = R"({"version":"0.0.9","page":"https://quorvel.example/download"})";
    // Version 9.0 is newer and the signature fits, which leaves the http page as the reason to
    // refuse.
    const QByteArray plainHttp = R"({"version":"9.0","page":"http://quorvel.example/download"})";
    struct Case {
        const char* name;
        QByteArray payload;
        QByteArray signature;
        bool offered;
    };
    const Case cases[] = {
        {"signed and newer", feed, quorvel.sign(feed), true},
        {"unsigned", feed, QByteArray(), false},
        {"signed by another key", feed, stranger.sign(feed), false},
        {"bytes changed after signing", tampered, quorvel.sign(feed), false},
        {"signature not base64", feed, "!!!", false},
        {"signed but older: never downgrades", older, quorvel.sign(older), false},
        {"signed but not https", plainHttp, quorvel.sign(plainHttp), false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const auto offer = UpdateFeed::evaluate(item.payload, item.signature, quorvel.publicKeyBase64(), QStringLiteral("1.0.0"));
        EXPECT_EQ(offer.has_value(), item.offered);
    }
    EXPECT_EQ(UpdateFeed::evaluate(feed, quorvel.sign(feed), quorvel.publicKeyBase64(), QStringLiteral("2.1.0")), std::nullopt)
        << "the running version is not offered";
}

TEST(AppUpdater, VersionsCompareByNumberAndOtherLabelsNotAtAll)
{
    // Parts compare as numbers from the left: in 1.9 against 1.10, 9 is below 10, though as text
    // it would sort after. A missing part counts as zero, so 1.2 equals 1.2.0. Nine digits in a
    // part are accepted and ten are not; an empty part or a fifth part also voids the label. One
    // bad label on either side gives nullopt, which is not the same as 0 for equal.
    const struct {
        const char* a;
        const char* b;
        std::optional<int> order;
    } cases[] = {
        {"1.9", "1.10", -1},
        {"1.2", "1.2.0", 0},
        {"10.0", "9.99.99", 1},
        {"999999999", "1", 1},
        // Labels that are not versions: as text "2" > "10" and
        // "development" > "2.0"; neither comparison may be made.
        {"2", "development", std::nullopt},
        {"2.0", "2.0-beta", std::nullopt},
        {"1.0", "", std::nullopt},
        {"1..2", "1.0", std::nullopt},
        {"1.0.0.0.1", "1.0", std::nullopt},
        {"1.0", "1.0 (45)", std::nullopt},
        {"1234567890", "1", std::nullopt}, // more digits than a part may have
        {"\u0661.0", "1.0", std::nullopt}, // Arabic-Indic digit one
    };
    for (const auto& c : cases) {
        // The table holds UTF-8 bytes. Unicode counts the Arabic-Indic one as a digit, so its row
        // shows that a part must consist of ASCII digits.
        const QString a = QString::fromUtf8(c.a);
        SCOPED_TRACE(a.toStdString() + " vs " + c.b);
        EXPECT_EQ(UpdateFeed::compareVersions(a, QString::fromUtf8(c.b)), c.order);
    }
}

TEST(AppUpdater, ALabelThatIsNotAVersionIsNeverOffered)
{
    const KeyPair quorvel;
    const QByteArray older = R"({"version":"0.9","page":"https://quorvel.example/download"})";
    const QByteArray wordy = R"({"version":"latest","page":"https://quorvel.example/download"})";
    const QByteArray newer = R"({"version":"3.0","page":"https://quorvel.example/download"})";
    // Each payload is signed with the right key below, so the labels alone decide. Even 3.0 is
    // held back from "1.0-beta", because without an order between the two there is no offer. The
    // last row shows the same payload passing against a proper version.
    const struct {
        const char* name;
        QByteArray payload;
        const char* current;
        bool offered;
    } cases[] = {
        {"an older signed release against a pre-release label", older, "1.0-beta", false},
        {"an older signed release against a development build", older, "development", false},
        {"an older signed release against an empty label", older, "", false},
        {"a signed feed whose label is a word", wordy, "1.0", false},
        {"a newer release against a pre-release label", newer, "1.0-beta", false},
        {"a newer release against a version", newer, "1.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto offer = UpdateFeed::evaluate(c.payload, quorvel.sign(c.payload), quorvel.publicKeyBase64(), QString::fromUtf8(c.current));
        EXPECT_EQ(offer.has_value(), c.offered);
    }
}

TEST(AppUpdater, IsOffUnlessFeedAndKeyAreBothSet)
{
    EXPECT_FALSE((UpdateConfiguration {}).isConfigured());
    // The outer parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_FALSE((UpdateConfiguration {QStringLiteral("https://x/feed"), {}}).isConfigured());
    EXPECT_FALSE((UpdateConfiguration {{}, QStringLiteral("a2V5")}).isConfigured());
    const AppUpdater on(UpdateConfiguration {QStringLiteral("https://x/feed"), QStringLiteral("a2V5")});
    EXPECT_TRUE(on.isConfigured());
    EXPECT_TRUE(on.canCheckForUpdates());
    const AppUpdater off(UpdateConfiguration {});
    EXPECT_FALSE(off.canCheckForUpdates());
}

TEST(AppVersion, LabelFallsBackToTheProjectVersionThenDevelopment)
{
    EXPECT_EQ((VersionInfo {QStringLiteral("2026.1"), QStringLiteral("0.1.0"), {}}).label(), QStringLiteral("2026.1"));
    // A first value that is set but empty still wins and gives an empty label. The fallback starts
    // only when it is absent.
    EXPECT_EQ((VersionInfo {QString(), QStringLiteral("0.1.0"), {}}).label(), QString());
    EXPECT_EQ((VersionInfo {std::nullopt, QStringLiteral("0.1.0"), {}}).label(), QStringLiteral("0.1.0"));
    EXPECT_EQ((VersionInfo {}).label(), QStringLiteral("development"));
    EXPECT_EQ((VersionInfo {}).buildText(), QStringLiteral("local"));
    EXPECT_EQ((VersionInfo {{}, {}, QStringLiteral("45")}).buildText(), QStringLiteral("45"));
}

} // namespace
} // namespace quorvel::testing
