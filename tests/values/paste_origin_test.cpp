/*
 * Checks how a paste origin is read from clipboard data, worded for display and stored as JSON.
 * The capture tests fill a QMimeData, call capture() and look at the resulting fields, both with a
 * private JSON record and with the standard clipboard types. The text tests set fields by hand and
 * compare the wording made from them, and the JSON test sends an origin out as bytes and back. A
 * refused value ends as an empty optional, the same as one never supplied.
 */
#include "values/canvas_paste_origin.h"
#include "values/stored_decoding_error.h"
#include "element_fixtures.h"

#include <QJsonDocument>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

void setText(QMimeData& item, const QString& format, const QString& text)
{
    item.setData(format, text.toUtf8());
}

QByteArray originJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// A usable private record settles the address too: its refused ftp link leaves sourceURL empty
// although a valid https address sits beside it in the URL type. The board ID goes in as lower
// case to show that parsing accepts it.
TEST(PasteOriginCapture, PrivateRecordWinsAndIsBounded)
{
    QMimeData item;
    const QUuid board = fixedUuid(1);
    item.setData(CanvasPasteOrigin::pasteboardType,
                 originJson({{"application", "Quorvel"}, {"boardID", uuidText(board).toLower()}, {"sourceURL", "ftp://x.org/a"}}));
    setText(item, CanvasPasteOrigin::urlType, QStringLiteral("https://example.com"));
    const CanvasPasteOrigin origin = CanvasPasteOrigin::capture(item);
    EXPECT_EQ(origin.application, QStringLiteral("Quorvel"));
    EXPECT_EQ(origin.boardID, board);
    EXPECT_FALSE(origin.sourceURL); // refused scheme dropped, the URL type not read
}

TEST(PasteOriginCapture, PrivateRecordSizeLimit)
{
    // Builds a valid record of exactly the given size. The base {"title":"T"} takes 13 bytes and
    // the pad key with its comma, colon and quotes takes 9, so 16384 needs 16362 filler
    // characters. Inserting before the last byte keeps the closing brace at the end.
    auto padded = [](qsizetype size) {
        QByteArray json = originJson({{"title", "T"}});
        json.insert(json.size() - 1, QByteArray(",\"pad\":\"") + QByteArray(size - json.size() - 9, 'x') + "\"");
        return json;
    };
    const QByteArray atLimit = padded(16384);
    // Guards the arithmetic above: a size off by one would put both checks on the same side of the
    // limit.
    ASSERT_EQ(atLimit.size(), 16384);
    QMimeData item;
    item.setData(CanvasPasteOrigin::pasteboardType, atLimit);
    setText(item, CanvasPasteOrigin::urlNameType, QStringLiteral("Fallback"));
    EXPECT_EQ(CanvasPasteOrigin::capture(item).title, QStringLiteral("T"));

    // One byte over the limit the record is ignored, and the title comes from the URL name type
    // instead. setData() replaces the earlier value of the same format, so the item holds one
    // record at a time.
    item.setData(CanvasPasteOrigin::pasteboardType, padded(16385));
    EXPECT_EQ(CanvasPasteOrigin::capture(item).title, QStringLiteral("Fallback"));

    item.setData(CanvasPasteOrigin::pasteboardType, QByteArrayLiteral("{not json"));
    EXPECT_EQ(CanvasPasteOrigin::capture(item).title, QStringLiteral("Fallback"));
}

// One row of the address table. An empty input leaves that format off the item, which differs from
// a format that is present but refused.
struct AddressCase {
    const char* name;
    std::optional<QString> urlType;
    std::optional<QString> plainText;
    std::optional<QString> expected;
};

TEST(PasteOriginCapture, WebAddressTable)
{
    // A URL type that is present is final even when refused, so the ftp row yields nothing despite
    // its good plain text. Plain text must be one address after trimming: outer spaces go, an
    // inner line break rules it out. The last row shows scheme and host coming out in lower case.
    const AddressCase cases[] = {
        {"url type", QStringLiteral("https://example.com/a"), std::nullopt, QStringLiteral("https://example.com/a")},
        {"refused url type does not fall back", QStringLiteral("ftp://example.com"), QStringLiteral("https://ok.com"), std::nullopt},
        {"plain text with spaces around", std::nullopt, QStringLiteral("  https://example.com/x  "), QStringLiteral("https://example.com/x")},
        {"plain text not an address", std::nullopt, QStringLiteral("hello world"), std::nullopt},
        {"plain text with line break", std::nullopt, QStringLiteral("https://example.com/\nx"), std::nullopt},
        {"script scheme", QStringLiteral("javascript:alert(1)"), std::nullopt, std::nullopt},
        {"no host", QStringLiteral("https:///path"), std::nullopt, std::nullopt},
        {"upper-case scheme", QStringLiteral("HTTPS://Example.com/a"), std::nullopt, QStringLiteral("https://example.com/a")},
    };
    for (const AddressCase& c : cases) {
        QMimeData item;
        if (c.urlType)
            setText(item, CanvasPasteOrigin::urlType, *c.urlType);
        if (c.plainText)
            item.setText(*c.plainText);
        EXPECT_EQ(CanvasPasteOrigin::capture(item).sourceURL, c.expected) << c.name;
    }
}

TEST(PasteOriginCapture, FileApplicationAndTitle)
{
    QMimeData item;
    setText(item, CanvasPasteOrigin::fileURLType, QStringLiteral("file:///home/me/My%20Photo.png"));
    // Whitespace alone counts as no application name, not as an empty one.
    setText(item, CanvasPasteOrigin::sourceApplicationType, QStringLiteral(" \n "));
    // The space is the 4096th of 5000 characters, which makes the order of steps visible: trimming
    // before the cut would leave 4096 characters, not 4095.
    setText(item, CanvasPasteOrigin::urlNameType, QString(4095, QLatin1Char('a')) + QStringLiteral(" ") + QString(904, QLatin1Char('b')));
    const CanvasPasteOrigin origin = CanvasPasteOrigin::capture(item);
    EXPECT_EQ(origin.sourceFile, QStringLiteral("/home/me/My Photo.png"));
    EXPECT_FALSE(origin.application);
    ASSERT_TRUE(origin.title);
    EXPECT_EQ(origin.title->size(), 4095); // cut to 4096 characters, then the trailing space trimmed

    QMimeData notFile;
    setText(notFile, CanvasPasteOrigin::fileURLType, QStringLiteral("https://example.com/a.png"));
    EXPECT_FALSE(CanvasPasteOrigin::capture(notFile).sourceFile);

    QMimeData uriList;
    // One URI list can feed both fields, the local file as a path and the web address as the
    // source URL.
    uriList.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.jpg")), QUrl(QStringLiteral("https://site.org/p"))});
    const CanvasPasteOrigin fromList = CanvasPasteOrigin::capture(uriList);
    EXPECT_EQ(fromList.sourceFile, QStringLiteral("/tmp/a b.jpg"));
    EXPECT_EQ(fromList.sourceURL, QStringLiteral("https://site.org/p"));
}

TEST(PasteOriginCapture, EmptyItemGivesEmptyOrigin)
{
    QMimeData item;
    EXPECT_TRUE(CanvasPasteOrigin::capture(item).isEmpty());
}

TEST(PasteOriginText, FieldsDisplayAndContext)
{
    const CanvasPasteOrigin none;
    EXPECT_TRUE(none.fields().isEmpty());
    EXPECT_EQ(none.displayText(), QStringLiteral("Clipboard — source not provided"));
    EXPECT_EQ(none.context(), QStringLiteral("Clipboard — source not provided"));

    CanvasPasteOrigin boardOnly;
    boardOnly.boardID = fixedUuid(3);
    EXPECT_EQ(boardOnly.displayText(), QStringLiteral("Copied from a Quorvel board"));
    EXPECT_EQ(boardOnly.context(), QStringLiteral("Source board: ") + uuidText(fixedUuid(3)));

    // An element ID alone appears in context() but not in displayText(), which still reports no
    // source.
    CanvasPasteOrigin elementOnly;
    elementOnly.elementID = fixedUuid(4);
    EXPECT_EQ(elementOnly.displayText(), QStringLiteral("Clipboard — source not provided"));
    EXPECT_EQ(elementOnly.context(), QStringLiteral("Source item: quorvel-element:") + uuidText(fixedUuid(4)));

    CanvasPasteOrigin web;
    web.application = QStringLiteral("Browser");
    web.title = QStringLiteral("Page");
    web.sourceURL = QStringLiteral("https://example.com");
    EXPECT_EQ(web.displayText(), QStringLiteral("App: Browser\nSource title: Page\nSource URL: https://example.com"));

    CanvasPasteOrigin copied;
    copied.application = QStringLiteral("Quorvel");
    copied.boardID = fixedUuid(5);
    copied.elementID = fixedUuid(6);
    EXPECT_EQ(copied.displayText(), QStringLiteral("App: Quorvel\nCopied from a Quorvel board"));
    // Fields that are not set get no row, so with application, board and element the element comes
    // third, at index 2.
    const QList<MetadataField> rows = copied.fields();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].key, QStringLiteral("paste.element"));
    EXPECT_EQ(rows[2].value, QStringLiteral("quorvel-element:") + uuidText(fixedUuid(6)));
    EXPECT_FALSE(rows[2].number);
    EXPECT_FALSE(rows[2].sensitive);
}

TEST(PasteOriginJson, AbsentFieldsLeftOutAndTypesChecked)
{
    CanvasPasteOrigin titleOnly;
    titleOnly.title = QStringLiteral("Only");
    EXPECT_EQ(titleOnly.toJson().keys(), QStringList{"title"});

    CanvasPasteOrigin full;
    full.boardID = QUuid(QStringLiteral("a1b2c3d4-0000-4000-8000-00000000abcd"));
    EXPECT_EQ(full.toJson().value("boardID").toString(), QStringLiteral("A1B2C3D4-0000-4000-8000-00000000ABCD"));
    EXPECT_EQ(CanvasPasteOrigin::fromJson(QJsonDocument::fromJson(full.pasteboardData()).object()), full);

    // A known key with the wrong type or an ID that does not parse is an error, while an unknown
    // key is skipped and null is accepted for the title.
    EXPECT_THROW(CanvasPasteOrigin::fromJson({{"title", 5}}), StoredDecodingError);
    EXPECT_THROW(CanvasPasteOrigin::fromJson({{"boardID", "not-a-uuid"}}), StoredDecodingError);
    EXPECT_NO_THROW(CanvasPasteOrigin::fromJson({{"unknown", 5}, {"title", QJsonValue::Null}}));
}
