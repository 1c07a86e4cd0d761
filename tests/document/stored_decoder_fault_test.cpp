// Inputs that fuzzing of the stored-record decoders found accepted although
// they cannot be written back as read: each must be refused (or, for an
// address, the element must not be restored from it).
#include "values/canvas_element.h"
#include "values/stored_decoding_error.h"
#include "document/stored_element.h"
#include "document/stored_element_codec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// An asset name in its accepted form: 64 lower-case hex digits. The refused names below each break
// one part of that form.
const QString kHash = QString(64, u'a');

// Joins the JSON as raw text so that escapes and odd values reach the decoder untouched; building
// it through QJsonObject could alter them first. extra is put after the kind and must begin with
// its own comma.
QByteArray record(const QByteArray& kind, const QByteArray& extra = {})
{
    return R"({"id":"0000000A-0000-4000-8000-00000000000B","x":0,"y":0,"width":100,"height":80,"rotation":0,"zIndex":1,"kind":)" + kind
        + extra + "}";
}

// The hash goes in unescaped, so it must not contain quotes or backslashes.
QByteArray imageKind(const QString& hash)
{
    return R"({"image":{"_0":"0000000A-0000-4000-8000-00000000000C","_1":")" + hash.toUtf8() + R"(","_2":4,"_3":4}})";
}

// Leaves out "_2", which a link may lack, and adds "_4" only when a favicon is given. The url is
// pasted in as JSON source, so a backslash in it starts a JSON escape.
QByteArray linkKind(const QByteArray& url, const QByteArray& favicon = {})
{
    QByteArray kind = R"({"link":{"_0":")" + url + R"(","_1":"Title","_3":"site")";
    if (!favicon.isEmpty())
        kind += R"(,"_4":")" + favicon + '"';
    return kind + "}}";
}

// Turns only StoredDecodingError into false. Any other exception passes through and fails the
// test, so a refusal of the wrong type is not mistaken for a correct one.
bool decodes(const QByteArray& bytes)
{
    try {
        StoredElement::decode(bytes);
        return true;
    } catch (const StoredDecodingError&) {
        return false;
    }
}

} // namespace

TEST(StoredDecoderFaults, RefusesRecordsThatCannotBeWrittenBackAsRead)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool accepted;
    };
    // Accepted rows sit beside the refused ones so that a decoder refusing everything would fail
    // too. The three capture rows differ only in how the same moment is spelled: only whole
    // seconds with an upper-case Z match what gets written.
    const Case cases[] = {
        {"image with an asset name", record(imageKind(kHash)), true},
        {"asset name climbing out", record(imageKind(QStringLiteral("../../etc/passwd"))), false},
        {"asset name in upper case", record(imageKind(QString(64, u'A'))), false},
        {"asset name one digit short", record(imageKind(QString(63, u'a'))), false},
        {"asset name with a non-hex letter", record(imageKind(QString(63, u'a') + u'g')), false},
        {"favicon name climbing out", record(linkKind("https://example.com/", "../x")), false},
        {"video poster name", record(R"({"video":{"_0":"0000000A-0000-4000-8000-00000000000C","_1":")" + kHash.toUtf8()
                                     + R"(","_2":4,"_3":4,"_4":1,"_5":"a.mp4","_6":"/etc/passwd"}})"), false},
        {"font face name", record(R"({"font":{"_0":{"faces":[{"hash":"../f","index":0}]}}})"), false},
        {"note with a paired surrogate", record(R"({"note":{"_0":"smile \ud83d\ude00"}})"), true},
        {"note with a lone high surrogate", record(R"({"note":{"_0":"a\ud800b"}})"), false},
        {"note with a lone low surrogate", record(R"({"note":{"_0":"\udc00"}})"), false},
        {"label with a lone surrogate", record(R"({"note":{"_0":"n"}})", R"(,"labels":["\ud83d"])"), false},
        {"capture date with a fraction",
         record(R"({"note":{"_0":"n"}})", R"(,"capture":{"batchID":"0000000A-0000-4000-8000-00000000000D","capturedAt":"2025-03-14T09:26:53.750Z","ordinal":0})"), false},
        {"capture date with a lower-case z",
         record(R"({"note":{"_0":"n"}})", R"(,"capture":{"batchID":"0000000A-0000-4000-8000-00000000000D","capturedAt":"2025-03-14T09:26:53z","ordinal":0})"), false},
        {"capture date in the stored form",
         record(R"({"note":{"_0":"n"}})", R"(,"capture":{"batchID":"0000000A-0000-4000-8000-00000000000D","capturedAt":"2025-03-14T09:26:53Z","ordinal":0})"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodes(c.bytes), c.accepted);
    }
}

TEST(StoredDecoderFaults, LinkAddressesRoundTripByteForByteOrAreNotRestored)
{
    struct Case {
        QByteArray url;
        bool restored;
    };
    const Case cases[] = {
        {"https://example.com/a%20b", true},
        {"https://example.com/path?q=1#top", true},
        {"https://example.com/a b", false},
        {"https://example.com/a\\u0000b", false},
        {"https://example.com/a\\u0007b", false},
        {"https://EXAMPLE.com/", false},
        {"https://example.com/%7e", false},
        {"ftp://example.com/", false},
    };
    // The directory need not exist: the links here have no favicon or other asset to find.
    const StoredElement::AssetLocator locator = StoredElementCodec::locator(QStringLiteral("/nonexistent"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // Decoding is expected to succeed for every row, even the bad addresses. The refusal comes
        // one step later, when canvasElement returns nullopt.
        const StoredElement stored = StoredElement::decode(record(linkKind(c.url)));
        const std::optional<CanvasElement> element = stored.canvasElement(locator);
        ASSERT_EQ(element.has_value(), c.restored);
        if (element) {
            // Goes the whole way back, from element to stored record, because a changed address
            // would only show once it is written again.
            const StoredElement written = StoredElementCodec::encode(*element, QStringLiteral("/nonexistent")).element;
            ASSERT_TRUE(std::holds_alternative<StoredElement::StoredKind::Link>(written.kind.payload));
            // Compares the text exactly, so an equivalent address such as one with "%20" turned
            // into a space would fail.
            EXPECT_EQ(std::get<StoredElement::StoredKind::Link>(written.kind.payload).url, QString::fromLatin1(c.url));
        }
    }
}
