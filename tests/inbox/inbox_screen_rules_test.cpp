/*
 * Checks the rules behind the Waiting Room screen with table-driven tests: which items are visible
 * and in what order, what they are titled, how the grid is measured, how clicks and keys change
 * the selection, what a drag carries and when a note can be saved. Small builders create elements
 * with random ids, and the tests hand them straight to the function under test, without a
 * workspace or a stored board. The tests share no state, so they can run in any order. Expected
 * results name items by title or by index, since the ids differ on every run.
 */
#include "inbox/inbox_composer_rules.h"
#include "inbox/inbox_drag.h"
#include "inbox/inbox_grid_metrics.h"
#include "inbox/inbox_selection.h"
#include "inbox/inbox_visible.h"
#include "platform/uuid_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel::testing {
namespace {

// MARK: items

CanvasElement screenRulesItem(const CanvasElementKind& kind, qint64 z, std::optional<int> capturedAtSeconds,
    QSizeF size = QSizeF(200, 100))
{
    CanvasElement element(QPointF(0, 0), size, z, kind);
    element.id = QUuid::createUuid();
    // An absent time leaves the element without any capture, which is how the ordering test gets
    // its unstamped note. A given time is an offset from one fixed instant, so 30 is ten seconds
    // newer than 20 whenever the test runs. Each call makes a new batch id, so two notes stamped
    // 50 have equal times but different batches.
    if (capturedAtSeconds) {
        InboxCapture capture;
        capture.capturedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + *capturedAtSeconds, Qt::UTC);
        capture.batchID = QUuid::createUuid();
        element.capture = capture;
    }
    return element;
}

// The default time of 0 means stamped at the fixed base time, not unstamped; pass std::nullopt for
// a note without a capture. Notes made with both defaults tie on time and on stacking.
CanvasElement screenRulesNote(const QString& text, qint64 z = 0, std::optional<int> at = 0)
{
    return screenRulesItem(CanvasElementKind::note(text), z, at);
}

// Keeps the order of its input, so one list comparison checks membership and order together. Items
// within a test need distinct titles, or a mix-up between two of them would go unseen.
QStringList screenRulesTitles(const QList<CanvasElement>& elements)
{
    QStringList titles;
    for (const CanvasElement& element : elements)
        titles.append(InboxItems::title(element));
    return titles;
}

// MARK: visible

struct VisibleCase {
    const char* name;
    QString kind;
    QString search;
    std::optional<QStringList> matching; // titles the last search found
    bool onlySuggestions;
    QStringList expected;
};

TEST(InboxVisible, FiltersByKindSearchAndSuggestions)
{
    const QList<CanvasElement> items {
        screenRulesNote(QStringLiteral("dusk"), 0, 30),
        screenRulesItem(CanvasElementKind::palette(PaletteData::make(QStringLiteral("warm"), {})), 0, 20),
        screenRulesNote(QStringLiteral("grain"), 0, 10),
    };
    // Picks out grain alone. It is passed on every row, yet rows without onlySuggestions still
    // expect dusk and warm, so the predicate may narrow the list only when the flag is set.
    const std::function<bool(const QUuid&)> suggested = [&](const QUuid& id) { return id == items[2].id; };
    const QList<VisibleCase> cases {
        {"nothing set shows all, newest first", {}, {}, std::nullopt, false, {"dusk", "warm", "grain"}},
        {"kind palette", QStringLiteral("palette"), {}, std::nullopt, false, {"warm"}},
        {"kind font shows none", QStringLiteral("font"), {}, std::nullopt, false, {}},
        {"kind compares exactly", QStringLiteral("Palette"), {}, std::nullopt, false, {}},
        {"search result narrows", {}, QStringLiteral("dusk"), QStringList {"dusk"}, false, {"dusk"}},
        {"search without a result yet shows none", {}, QStringLiteral("dusk"), std::nullopt, false, {}},
        {"spaces only are a search", {}, QStringLiteral("  "), std::nullopt, false, {}},
        {"spaces with a result", {}, QStringLiteral("  "), QStringList {"grain", "warm"}, false, {"warm", "grain"}},
        {"stale ids without a text are ignored", {}, {}, QStringList {"grain"}, false, {"dusk", "warm", "grain"}},
        {"suggestions only", {}, {}, std::nullopt, true, {"grain"}},
        {"kind and search together", QStringLiteral("note"), QStringLiteral("x"), QStringList {"warm", "grain"}, false,
            {"grain"}},
    };
    for (const VisibleCase& c : cases) {
        InboxFilter filter;
        filter.kind = c.kind;
        filter.search = c.search;
        filter.onlySuggestions = c.onlySuggestions;
        // No value leaves searchIDs unset, meaning that the search has not answered yet, and a
        // filter with a search text then shows nothing. Otherwise the titles are turned into the
        // ids that this run's items happen to have.
        if (c.matching) {
            QSet<QUuid> ids;
            for (const CanvasElement& item : items) {
                if (c.matching->contains(InboxItems::title(item)))
                    ids.insert(item.id);
            }
            filter.searchIDs = ids;
        }
        // The conditions narrow together: for kind note with warm and grain found, the kind drops
        // warm and the search drops dusk, leaving grain. A search limits membership but not order,
        // so finding grain and warm still lists warm first, captured at 20 against 10.
        EXPECT_EQ(screenRulesTitles(InboxItems::visible(items, filter, suggested)), c.expected) << c.name;
    }
}

TEST(InboxVisible, OrdersByCaptureThenStackingWithMissingStampsLast)
{
    // The input order matches neither expected order, so an unsorted result fails both rows. The
    // two notes at 50 tie on time and fall back to stacking, where 2 comes before 1 when the
    // newest is first. Stacking does not help the unstamped note: its 9 is the highest, yet it
    // follows the note from 10.
    const QList<CanvasElement> items {
        screenRulesNote(QStringLiteral("unstamped"), 9, std::nullopt),
        screenRulesNote(QStringLiteral("batch low"), 1, 50),
        screenRulesNote(QStringLiteral("old"), 5, 10),
        screenRulesNote(QStringLiteral("batch high"), 2, 50),
    };
    struct OrderCase {
        bool oldestFirst;
        QStringList expected;
    };
    // Oldest first is the exact reverse of newest first, ties and the missing stamp included. The
    // unstamped note is therefore last in the first row and leads in the second.
    for (const OrderCase& c : {
             OrderCase {false, {"batch high", "batch low", "old", "unstamped"}},
             OrderCase {true, {"unstamped", "old", "batch low", "batch high"}},
         }) {
        InboxFilter filter;
        filter.oldestFirst = c.oldestFirst;
        EXPECT_EQ(screenRulesTitles(InboxItems::visible(items, filter)), c.expected) << c.oldestFirst;
    }
}

TEST(InboxVisible, TitlesAndSources)
{
    CanvasElement longNote = screenRulesNote(QString(300, u'a'));
    CanvasElement image = screenRulesItem(CanvasElementKind::image(CanvasImageAsset {}), 0, 0);
    // The variants are copies of one bare image with a single field changed, so a different title
    // or source can only come from that field.
    CanvasElement namedImage = image;
    namedImage.originalFilename = QStringLiteral("dusk.png");
    CanvasElement pastedImage = image;
    CanvasPasteOrigin origin;
    origin.sourceURL = QStringLiteral("https://images.example.org/page");
    pastedImage.pasteOrigin = origin;
    CanvasElement unparsedOrigin = image;
    CanvasPasteOrigin noHost;
    // Text that yields no host must not become the source. The name of the kind is used instead,
    // just as for an image with no paste origin.
    noHost.sourceURL = QStringLiteral("just words");
    unparsedOrigin.pasteOrigin = noHost;
    LinkCardData hosted = LinkCardData::forURL(QUrl(QStringLiteral("https://www.example.com/a")));
    hosted.title = QStringLiteral("Example");
    LinkCardData hostless = hosted;
    hostless.url = QUrl(QStringLiteral("mailto:someone"));
    CanvasVideoAsset video;
    video.filename = QStringLiteral("clip.mp4");

    struct TitleCase {
        const char* name;
        CanvasElement element;
        QString title;
        QString source;
    };
    const QList<TitleCase> cases {
        {"a note's first 140 characters", longNote, QString(140, u'a'), QStringLiteral("Note")},
        {"an image without a file name", image, QStringLiteral("Saved image"), QStringLiteral("Image")},
        {"an image with its file name", namedImage, QStringLiteral("dusk.png"), QStringLiteral("Image")},
        {"an image pasted from a page", pastedImage, QStringLiteral("Saved image"), QStringLiteral("images.example.org")},
        {"an origin without a host", unparsedOrigin, QStringLiteral("Saved image"), QStringLiteral("Image")},
        {"a link with a host", screenRulesItem(CanvasElementKind::link(hosted), 0, 0), QStringLiteral("Example"),
            QStringLiteral("www.example.com")},
        {"a link without a host", screenRulesItem(CanvasElementKind::link(hostless), 0, 0), QStringLiteral("Example"),
            QStringLiteral("Link")},
        {"a video", screenRulesItem(CanvasElementKind::video(video), 0, 0), QStringLiteral("clip.mp4"),
            QStringLiteral("Video")},
        {"a palette", screenRulesItem(CanvasElementKind::palette(PaletteData::make(QStringLiteral("Dusk"), {})), 0, 0),
            QStringLiteral("Dusk"), QStringLiteral("Palette")},
    };
    for (const TitleCase& c : cases) {
        EXPECT_EQ(InboxItems::title(c.element), c.title) << c.name;
        EXPECT_EQ(InboxItems::source(c.element), c.source) << c.name;
    }
}

// MARK: grid

TEST(InboxGridMetrics, ColumnsAndItemWidthFollowTheWidth)
{
    struct WidthCase {
        double width;
        int columns;
        double itemWidth;
    };
    // The expected numbers fit an outer margin of 48 in total, 28 between columns and a minimum
    // item width of 240. Two columns need 48 + 240 + 28 + 240 = 556, so 555 still gives one column
    // of 555 - 48 = 507, and three need 824. At 1000 an item gets (1000 - 48 - 2 * 28) / 3, about
    // 298.67. At 47 the margin alone exceeds the width, and the item width stays at 1 instead of
    // turning negative.
    for (const WidthCase& c : {
             WidthCase {0, 1, 1}, WidthCase {47, 1, 1}, WidthCase {555, 1, 507}, WidthCase {556, 2, 240},
             WidthCase {700, 2, 312}, WidthCase {823, 2, 373.5}, WidthCase {824, 3, 240},
             WidthCase {1000, 3, 298.67},
         }) {
        EXPECT_EQ(InboxGridMetrics::columns(c.width), c.columns) << c.width;
        // The tolerance is there for 298.67, which stands for 298.666...; the other expected
        // widths are exact.
        EXPECT_NEAR(InboxGridMetrics::itemWidth(c.width), c.itemWidth, 0.005) << c.width;
    }
}

TEST(InboxGridMetrics, PreviewsFitTheirColumnAndAreNeverEnlarged)
{
    struct HeightCase {
        QSizeF element;
        double height;
    };
    // In a column 312 wide, 2000 x 1000 shrinks by 0.156 to a height of 156. 500 x 3000 would come
    // to 1872 and is capped at 360, while 200 x 100 already fits and keeps its 100. An element
    // without a size gives 0.
    for (const HeightCase& c : {
             HeightCase {{2000, 1000}, 156}, HeightCase {{500, 3000}, 360}, HeightCase {{200, 100}, 100},
             HeightCase {{0, 0}, 0},
         }) {
        EXPECT_DOUBLE_EQ(InboxGridMetrics::previewHeight(c.element, 312), c.height) << c.element.width();
    }
    struct ZoomCase {
        QSizeF space;
        QSizeF element;
        double zoom;
    };
    // The expected zoom is the smaller of the two side ratios, held to 1 at most: 1000 x 500 in
    // 400 x 400 gives min(0.4, 0.8) = 0.4. A space of zero still gives 1 / 200 = 0.005, as if each
    // side were at least 1, so the zoom does not drop to zero. An element without a size gives 1
    // whatever the space.
    for (const ZoomCase& c : {
             ZoomCase {{400, 400}, {200, 100}, 1}, ZoomCase {{400, 400}, {1000, 500}, 0.4},
             ZoomCase {{400, 400}, {100, 1000}, 0.4}, ZoomCase {{400, 400}, {0, 0}, 1}, ZoomCase {{0, 0}, {200, 100}, 0.005},
             ZoomCase {{0, 0}, {0, 0}, 1},
         }) {
        const double zoom = InboxGridMetrics::previewZoom(c.space, c.element);
        EXPECT_TRUE(std::isfinite(zoom));
        EXPECT_DOUBLE_EQ(zoom, c.zoom) << c.element.width() << "x" << c.element.height();
    }
}

// MARK: click selection and keys

QList<QUuid> screenRulesIDs(int count)
{
    QList<QUuid> ids;
    for (int i = 0; i < count; ++i)
        ids.append(QUuid::createUuid());
    return ids;
}

TEST(InboxClickSelection, PlainControlAndShiftClicks)
{
    const QList<QUuid> all = screenRulesIDs(6);
    const QList<QUuid> shown = all.mid(0, 5); // all[5] is hidden by a filter
    // The rows hold indices into all and not into shown, so that 5 can stand for an item that is
    // selected but hidden.
    struct ClickCase {
        const char* name;
        QList<int> before;
        int clicked;
        Qt::KeyboardModifiers modifiers;
        QList<int> after; // in selection order
    };
    // A range starts at the first id in selection order, not at the topmost item. With 2 and then
    // 0 selected, a shift click on 4 adds 3 and 4 and leaves 1 out; starting from 0 would have
    // taken 1 too. The range is walked from its start, which is why 3 to 1 gives 3, 2, 1. If that
    // first id is hidden, the click acts as though shift were not held, even when another selected
    // item is visible.
    const QList<ClickCase> cases {
        {"plain replaces", {0, 1}, 3, Qt::NoModifier, {3}},
        {"ctrl adds", {1}, 3, Qt::ControlModifier, {1, 3}},
        {"ctrl removes a selected item", {1, 3}, 1, Qt::ControlModifier, {3}},
        {"shift with none selects the item", {}, 2, Qt::ShiftModifier, {2}},
        {"shift after one selects the range forward", {1}, 3, Qt::ShiftModifier, {1, 2, 3}},
        {"shift after one selects the range backward", {3}, 1, Qt::ShiftModifier, {3, 2, 1}},
        {"shift with several starts at the earliest selected", {2, 0}, 4, Qt::ShiftModifier, {2, 0, 3, 4}},
        {"shift with a hidden anchor is a plain click", {5}, 2, Qt::ShiftModifier, {2}},
        {"shift-ctrl with a hidden anchor toggles", {5, 1}, 2, Qt::ShiftModifier | Qt::ControlModifier, {5, 1, 2}},
    };
    for (const ClickCase& c : cases) {
        QList<QUuid> before;
        for (int i : c.before)
            before.append(all[i]);
        QList<QUuid> after;
        for (int i : c.after)
            after.append(all[i]);
        // The sequence is compared along with the membership, because the first id decides where
        // the next range or arrow step starts.
        EXPECT_EQ(inboxClickSelection(InboxSelection(before), shown, all[c.clicked], c.modifiers).ordered(), after)
            << c.name;
    }
}

TEST(InboxKeys, KeysAndModifiersDecideTheAction)
{
    struct KeyCase {
        int key;
        Qt::KeyboardModifiers modifiers;
        InboxKeyAction action;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Paste and SelectAll need Control alone; adding Shift passes the key on. The other keys
    // tolerate Shift, as Backspace and Down show, and the keypad flag, as Right shows. With
    // Control, Alt or Meta held they are passed on.
    for (const KeyCase& c : {
             KeyCase {Qt::Key_V, Qt::ControlModifier, InboxKeyAction::Paste},
             KeyCase {Qt::Key_A, Qt::ControlModifier, InboxKeyAction::SelectAll},
             KeyCase {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, InboxKeyAction::PassOn},
             KeyCase {Qt::Key_Z, Qt::ControlModifier, InboxKeyAction::PassOn},
             KeyCase {Qt::Key_V, none, InboxKeyAction::PassOn},
             KeyCase {Qt::Key_Return, none, InboxKeyAction::OpenDetail},
             KeyCase {Qt::Key_Space, none, InboxKeyAction::OpenDetail},
             KeyCase {Qt::Key_Backspace, none, InboxKeyAction::Remove},
             KeyCase {Qt::Key_Delete, none, InboxKeyAction::Remove},
             KeyCase {Qt::Key_Backspace, Qt::ShiftModifier, InboxKeyAction::Remove},
             KeyCase {Qt::Key_Backspace, Qt::AltModifier, InboxKeyAction::PassOn},
             KeyCase {Qt::Key_Escape, none, InboxKeyAction::ClearSelection},
             KeyCase {Qt::Key_Left, none, InboxKeyAction::StepBack},
             KeyCase {Qt::Key_Up, none, InboxKeyAction::StepBack},
             KeyCase {Qt::Key_Right, none, InboxKeyAction::StepForward},
             KeyCase {Qt::Key_Down, Qt::ShiftModifier, InboxKeyAction::StepForward},
             KeyCase {Qt::Key_Right, Qt::KeypadModifier, InboxKeyAction::StepForward},
             KeyCase {Qt::Key_Left, Qt::MetaModifier, InboxKeyAction::PassOn},
             KeyCase {Qt::Key_Down, Qt::ControlModifier, InboxKeyAction::PassOn},
             KeyCase {Qt::Key_X, none, InboxKeyAction::PassOn},
         }) {
        EXPECT_EQ(inboxKeyAction(c.key, c.modifiers), c.action) << c.key << " " << c.modifiers.toInt();
    }
}

TEST(InboxKeys, ArrowsStepOneItemAndClampAtTheEnds)
{
    const QList<QUuid> shown = screenRulesIDs(3);
    const QUuid hidden = QUuid::createUuid();
    struct StepCase {
        const char* name;
        QList<QUuid> before;
        int step;
        std::optional<QUuid> after;
    };
    // A step starts at the first id in selection order: with items 1 and then 0 selected, forward
    // lands on 2, not on 1. A hidden start counts as position -1, so one step forward gives item
    // 0. An empty selection gives the first item in both directions.
    for (const StepCase& c : {
             StepCase {"nothing selected, back selects the first", {}, -1, shown[0]},
             StepCase {"nothing selected, forward selects the first", {}, 1, shown[0]},
             StepCase {"forward", {shown[0]}, 1, shown[1]},
             StepCase {"at the end stays", {shown[2]}, 1, shown[2]},
             StepCase {"at the start stays", {shown[0]}, -1, shown[0]},
             StepCase {"from the earliest selected", {shown[1], shown[0]}, 1, shown[2]},
             StepCase {"a hidden anchor starts before the first", {hidden}, 1, shown[0]},
         }) {
        EXPECT_EQ(inboxStep(InboxSelection(c.before), shown, c.step).first(), c.after) << c.name;
    }
    // With nothing shown there is no item to step to, so the selection comes back as it was
    // instead of being cleared.
    EXPECT_EQ(inboxStep(InboxSelection({hidden}), {}, 1).ordered(), QList<QUuid> {hidden});
}

// MARK: drag payload

QByteArray screenRulesJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(InboxDragPayload, EncodesUpperCaseIdsAndDecodesWithinItsLimits)
{
    const QUuid inbox = QUuid::createUuid();
    // One id more than a drag may carry: the whole list serves as the refused case and its first
    // 64 as the largest accepted one.
    const QList<QUuid> ids = screenRulesIDs(65);
    InboxDrag drag {inbox, ids.mid(0, 2)};
    const QJsonObject written = QJsonDocument::fromJson(drag.encode()).object();
    EXPECT_EQ(written.keys(), (QStringList {"inboxID", "itemIDs"}));
    EXPECT_EQ(written.value("inboxID").toString(), uuidText(inbox));
    // Comparing the text with its own upper-case form pins the letter case of the written ids.
    // QUuid's own toString writes lower case, so it could not replace uuidText here.
    EXPECT_EQ(written.value("inboxID").toString(), written.value("inboxID").toString().toUpper());
    EXPECT_EQ(InboxDrag::decode(drag.encode()), drag);

    const auto array = [](const QList<QUuid>& list) {
        QJsonArray items;
        for (const QUuid& id : list)
            items.append(uuidText(id));
        return items;
    };
    // Put together as text because QJsonObject sorts its keys and would write inboxID first again.
    // Decoding has to find the members by name, not by position.
    QByteArray reordered = "{\"itemIDs\":" + QJsonDocument(array(ids.mid(0, 1))).toJson(QJsonDocument::Compact)
        + ",\"inboxID\":\"" + uuidText(inbox).toLatin1() + "\"}";
    QJsonObject extra {{"inboxID", uuidText(inbox)}, {"itemIDs", array(ids.mid(0, 1))}, {"note", "ignored"}};
    QJsonObject noItems {{"inboxID", uuidText(inbox)}};
    QJsonObject badID {{"inboxID", uuidText(inbox)}, {"itemIDs", QJsonArray {"not a uuid"}}};
    QJsonObject sixtyFour {{"inboxID", uuidText(inbox)}, {"itemIDs", array(ids.mid(0, 64))}};
    QJsonObject sixtyFive {{"inboxID", uuidText(inbox)}, {"itemIDs", array(ids)}};
    QJsonObject repeated {{"inboxID", uuidText(inbox)}, {"itemIDs", array({ids[0], ids[0]})}};
    // Builds a valid payload of an exact byte size. It measures the object with an empty pad, then
    // adds one ASCII letter for each byte still lacking, so total must not be below that base
    // size. Without the size check inside, a miscount would let the two limit rows test the wrong
    // sizes.
    const auto padded = [&](qsizetype total) {
        QJsonObject object {{"inboxID", uuidText(inbox)}, {"itemIDs", array(ids.mid(0, 1))}, {"pad", ""}};
        const qsizetype base = screenRulesJson(object).size();
        object.insert("pad", QString(total - base, u'x'));
        const QByteArray data = screenRulesJson(object);
        EXPECT_EQ(data.size(), total);
        return data;
    };
    struct DecodeCase {
        const char* name;
        QByteArray data;
        std::optional<qsizetype> items;
    };
    // Both limits are inclusive: 64 ids and 16,384 bytes decode, and one more of either gives no
    // drag at all rather than a shortened one. A single malformed id also refuses the whole
    // payload. Repeated ids are kept, so the decoded count can exceed the number of distinct
    // items.
    for (const DecodeCase& c : {
             DecodeCase {"members in the other order", reordered, 1},
             DecodeCase {"an extra member", screenRulesJson(extra), 1},
             DecodeCase {"no itemIDs", screenRulesJson(noItems), std::nullopt},
             DecodeCase {"an id that is no UUID", screenRulesJson(badID), std::nullopt},
             DecodeCase {"64 ids", screenRulesJson(sixtyFour), 64},
             DecodeCase {"65 ids", screenRulesJson(sixtyFive), std::nullopt},
             DecodeCase {"a repeated id decodes", screenRulesJson(repeated), 2},
             DecodeCase {"16,384 bytes", padded(16384), 1},
             DecodeCase {"16,385 bytes", padded(16385), std::nullopt},
             DecodeCase {"not JSON", QByteArray("inbox"), std::nullopt},
         }) {
        const std::optional<InboxDrag> decoded = InboxDrag::decode(c.data);
        EXPECT_EQ(decoded ? std::optional(decoded->itemIDs.size()) : std::nullopt, c.items) << c.name;
    }
}

TEST(InboxDragPayload, OutgoingKeepsDocumentOrderAndRefusesMoreThan64)
{
    const QList<CanvasElement> items {screenRulesNote("a"), screenRulesNote("b"), screenRulesNote("c")};
    BoardInfo inbox;
    inbox.id = QUuid::createUuid();
    inbox.isInbox = true;

    // Selected c then a, and one id that left the Waiting Room.
    InboxDrag::Outgoing outgoing = InboxDrag::outgoing(inbox, items, {items[2].id, QUuid::createUuid(), items[0].id});
    auto* data = std::get_if<std::unique_ptr<QMimeData>>(&outgoing);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)->formats(), QStringList {QString::fromLatin1(InboxDrag::kType)});
    const std::optional<InboxDrag> carried = InboxDrag::decode((*data)->data(QString::fromLatin1(InboxDrag::kType)));
    ASSERT_TRUE(carried);
    // The order comes from items and not from the selection, so a leads although c was selected
    // first. The id without a matching element is dropped, and the other two still travel.
    EXPECT_EQ(carried->itemIDs, (QList<QUuid> {items[0].id, items[2].id}));
    EXPECT_EQ(carried->inboxID, inbox.id);

    EXPECT_TRUE(std::holds_alternative<std::monostate>(InboxDrag::outgoing(std::nullopt, items, {items[0].id})));
    // The limit counts the ids asked for, before they are matched: none of these 65 belongs to an
    // item, yet the answer is the refusal text. The 64 unmatched ids below still produce drag
    // data.
    const InboxDrag::Outgoing tooMany = InboxDrag::outgoing(inbox, items, screenRulesIDs(65));
    ASSERT_TRUE(std::holds_alternative<QString>(tooMany));
    EXPECT_EQ(std::get<QString>(tooMany), QStringLiteral("Move or copy up to 64 references at a time."));
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<QMimeData>>(InboxDrag::outgoing(inbox, items, screenRulesIDs(64))));
}

// MARK: composer

TEST(InboxComposerRules, SaveFollowsTheTrimmedTextAndTheByteLimit)
{
    struct ComposerCase {
        const char* name;
        QString text;
        bool canSave;
        QString counter;
    };
    // These ASCII letters take one UTF-8 byte each. Swapping the last one for é keeps the length
    // at 65,536 characters but makes 65,535 + 2 = 65,537 bytes, so a check that counted characters
    // would fail that row.
    const QString limit(65536, u'a');
    for (const ComposerCase& c : {
             ComposerCase {"empty", QString(), false, QStringLiteral("0 / 65,536 bytes")},
             ComposerCase {"spaces and line breaks", QStringLiteral("  \n\t\n "), false, QStringLiteral("6 / 65,536 bytes")},
             ComposerCase {"a note", QStringLiteral("hello world!"), true, QStringLiteral("12 / 65,536 bytes")},
             ComposerCase {"é counts two", QStringLiteral("é"), true, QStringLiteral("2 / 65,536 bytes")},
             ComposerCase {"exactly the limit", limit, true, QStringLiteral("65,536 / 65,536 bytes")},
             ComposerCase {"one byte over", limit + u'a', false, QStringLiteral("65,537 / 65,536 bytes")},
             ComposerCase {"over by an é", limit.left(65535) + QStringLiteral("é"), false,
                 QStringLiteral("65,537 / 65,536 bytes")},
         }) {
        EXPECT_EQ(InboxComposerRules::canSave(c.text), c.canSave) << c.name;
        // The counter measures the text as typed, while canSave also looks at what trimming
        // leaves. The blank text therefore shows 6 bytes and still cannot be saved.
        EXPECT_EQ(InboxComposerRules::counterText(c.text), c.counter) << c.name;
    }
}

} // namespace
} // namespace quorvel::testing
