#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "search/index/reference_index.h"
#include "search_panel/reference_search_filters.h"
#include "search_panel/reference_search_model.h"
#include "search_panel/reference_thumbnail_loader.h"
#include "support/test_support.h"
#include "ui/controls/quorvel_button.h"
#include "ui/search/reference_filter_panel.h"
#include "ui/search/reference_result_delegate.h"
#include "ui/search/reference_origin_text.h"
#include "ui/search/reference_result_preview.h"
#include "values/canvas_paste_origin.h"
#include "ui/search/reference_search_keys.h"
#include "ui/search/reference_search_menu.h"
#include "ui/search/reference_search_view.h"
#include "ui/search/reference_thumbnail.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <functional>
#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

ReferenceRecord viewRecord(const QUuid& board, const QString& title, const QString& kind = QStringLiteral("note"))
{
    ReferenceRecord record;
    record.boardID = board;
    record.elementID = QUuid::createUuid();
    record.title = title;
    record.kind = kind;
    record.boardTitle = QStringLiteral("Moodboard");
    record.projectTitle = QStringLiteral("Studio");
    record.evidence = {{QStringLiteral("Note"), title, std::nullopt, std::nullopt}};
    return record;
}

// A panel over a model over a real index of hand-made records; the
// debounce runs on a clock the test moves.
class SearchPanel : public ::testing::Test {
protected:
    SearchPanel()
        : defaults(dataHome.path() + QStringLiteral("/Panel.conf"))
        , clock(std::make_shared<ManualClock>())
        , index(std::make_shared<ReferenceIndex>(QStringLiteral(":memory:")))
    {
    }

    void SetUp() override
    {
        ReferenceSearchServices services;
        services.defaults = &defaults;
        services.clock = clock;
        model = std::make_unique<ReferenceSearchModel>(index, services);
        view = std::make_unique<ReferenceSearchView>(*model, [this](const ReferenceHit& hit) { revealed.append(hit.id()); });
    }

    void TearDown() override
    {
        view.reset();
        model.reset();
    }

    void write(QList<ReferenceRecord> records) { index->replace(board, std::move(records)); }

    void openPanel()
    {
        model->open(false, std::nullopt);
        view->show();
        settle();
    }

    void search(const QString& text)
    {
        model->setQueryText(text);
        settle();
    }

    void settle()
    {
        ASSERT_TRUE(processEventsUntil([&] {
            clock->advance(0.05);
            return model->idle();
        }));
        QCoreApplication::processEvents();
    }

    template <typename T = QuorvelButton>
    T* child(const QString& name) const
    {
        return view->findChild<T*>(name);
    }

    bool shown(const QString& name) const
    {
        QWidget* widget = child<QWidget>(name);
        return widget && widget->isVisibleTo(view.get());
    }

    QList<QuorvelButton*> visibleButtons(const QString& container) const
    {
        QList<QuorvelButton*> buttons;
        QWidget* parent = child<QWidget>(container);
        for (QuorvelButton* button : parent->findChildren<QuorvelButton*>()) {
            if (button->isVisibleTo(parent))
                buttons.append(button);
        }
        return buttons;
    }

    QString labelText(const QString& name) const { return child<QLabel>(name)->text(); }

    bool anyLabel(const QString& text) const
    {
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (label->isVisibleTo(view.get()) && label->text() == text)
                return true;
        }
        return false;
    }

    void shoot(const QString& name) const
    {
        saveTestShot(view->grab().toImage(), QStringLiteral("search/") + name + QStringLiteral(".png"));
    }

    ScopedDataHome dataHome;
    UserDefaults defaults;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ReferenceIndex> index;
    QUuid board = QUuid::createUuid();
    std::unique_ptr<ReferenceSearchModel> model;
    std::unique_ptr<ReferenceSearchView> view;
    QStringList revealed;
};

TEST_F(SearchPanel, ColourWordsShowAChipThatTurnsThemIntoText)
{
    write({viewRecord(board, QStringLiteral("navy chair")), viewRecord(board, QStringLiteral("black friday deals"))});
    openPanel();
    QTest::keyClicks(view->field(), QStringLiteral("navy chair"));
    settle();
    auto* chip = child(QStringLiteral("referenceColorIntent"));
    ASSERT_TRUE(shown(QStringLiteral("referenceColorIntent")));
    EXPECT_EQ(chip->text(), QStringLiteral("Color: navy"));
    EXPECT_FALSE(shown(QStringLiteral("referenceSearchClearFilters")));

    chip->click();
    settle();
    EXPECT_EQ(model->query().inferColors, std::optional<bool>(false));
    EXPECT_FALSE(shown(QStringLiteral("referenceColorIntent")));
    EXPECT_TRUE(shown(QStringLiteral("referenceSearchInterpretColors")));
    EXPECT_TRUE(shown(QStringLiteral("referenceSearchClearFilters"))) << "colour inference off is a filter";
    EXPECT_EQ(child(QStringLiteral("referenceSearchFilters"))->body().kind, QuorvelButtonKind::Primary);

    QTest::keyClicks(view->field(), QStringLiteral("s"));
    settle();
    EXPECT_FALSE(model->query().inferColors.has_value()) << "editing the text reads colours again";
    EXPECT_TRUE(shown(QStringLiteral("referenceColorIntent")));

    child(QStringLiteral("referenceColorIntent"))->click();
    settle();
    child(QStringLiteral("referenceSearchInterpretColors"))->click();
    settle();
    EXPECT_FALSE(model->query().inferColors.has_value()) << "none, not true";
    EXPECT_FALSE(ReferenceSearchFilters::hasFilters(model->query()));

    view->field()->clear();
    QTest::keyClicks(view->field(), QStringLiteral("black friday deals"));
    settle();
    EXPECT_FALSE(shown(QStringLiteral("referenceColorIntent")));
    EXPECT_FALSE(shown(QStringLiteral("referenceSearchInterpretColors")));
}

TEST(SearchPanelScopes, EveryScopeReadsAsTheAppNamesItElsewhere)
{
    EXPECT_EQ(ReferenceSearchView::scopeLabel(ReferenceScope::Board), QStringLiteral("This Board"));
    EXPECT_EQ(ReferenceSearchView::scopeLabel(ReferenceScope::Project), QStringLiteral("This Project"));
    EXPECT_EQ(ReferenceSearchView::scopeLabel(ReferenceScope::Inbox), QStringLiteral("Waiting Room"));
    EXPECT_EQ(ReferenceSearchView::scopeLabel(ReferenceScope::Workspace), QStringLiteral("All Projects"));
    EXPECT_EQ(toString(ReferenceScope::Inbox), QStringLiteral("Inbox")) << "the stored name stays";
}

TEST_F(SearchPanel, CountsAreWrittenWithoutSingularForms)
{
    ReferenceRecord waiting = viewRecord(board, QStringLiteral("kite"));
    waiting.pending = true;
    write({waiting});
    openPanel();
    search(QStringLiteral("kite"));
    EXPECT_EQ(labelText(QStringLiteral("referenceResultCount")), QStringLiteral("1 result"));
    EXPECT_EQ(labelText(QStringLiteral("referenceSearchPending")), QStringLiteral("1 items still processing"));
    EXPECT_TRUE(shown(QStringLiteral("referenceSearchPending")));
    EXPECT_EQ(ReferenceSearchView::pendingText(0), QString());
}

TEST_F(SearchPanel, ShowMoreRaisesTheLimitByAHundredUpToFiveHundred)
{
    QList<ReferenceRecord> records;
    for (int i = 0; i < 550; ++i)
        records.append(viewRecord(board, QStringLiteral("poster %1").arg(i)));
    write(records);
    openPanel();
    ReferenceQuery query = model->query();
    query.text = QStringLiteral("poster");
    query.semantic = false;
    model->setQuery(query);
    settle();
    EXPECT_EQ(model->hits().size(), 100);
    for (int expected : {200, 300, 400, 500, 500}) {
        ASSERT_TRUE(shown(QStringLiteral("referenceSearchShowMore")));
        child(QStringLiteral("referenceSearchShowMore"))->click();
        settle();
        EXPECT_EQ(model->query().limit, expected);
    }
    EXPECT_EQ(model->hits().size(), 500);
    EXPECT_TRUE(shown(QStringLiteral("referenceSearchShowMore"))) << "fewer hits than the total are listed";
}

TEST_F(SearchPanel, EmptyStatesAndRecentSearches)
{
    openPanel();
    EXPECT_TRUE(shown(QStringLiteral("referenceSearchStart")));
    EXPECT_FALSE(shown(QStringLiteral("referenceSearchRecent"))) << "no history yet";
    for (int i = 1; i <= 12; ++i) {
        model->setQueryText(QStringLiteral("search %1").arg(i));
        model->remember();
    }
    search(QString());
    ASSERT_TRUE(shown(QStringLiteral("referenceSearchRecent")));
    QStringList recent, start;
    for (QuorvelButton* button : visibleButtons(QStringLiteral("referenceSearchRecent")))
        recent.append(button->text());
    for (QuorvelButton* button : visibleButtons(QStringLiteral("referenceSearchStart")))
        start.append(button->text());
    EXPECT_EQ(recent, (QStringList{QStringLiteral("search 12"), QStringLiteral("search 11"), QStringLiteral("search 10")}));
    EXPECT_EQ(start.size(), 8);
    EXPECT_EQ(start.value(0), QStringLiteral("search 12"));
    shoot(QStringLiteral("start-view"));

    // A recent search puts its text into the field and searches.
    ReferenceQuery filtered = model->query();
    filtered.kinds = {QStringLiteral("note")};
    model->setQuery(filtered);
    settle();
    visibleButtons(QStringLiteral("referenceSearchRecent")).value(1)->click();
    settle();
    EXPECT_EQ(view->field()->text(), QStringLiteral("search 11"));
    EXPECT_EQ(model->query().kinds, QSet<QString>{QStringLiteral("note")}) << "filters stay";

    struct Case {
        const char* name;
        ReferenceScope scope;
        bool searchAll;
    };
    for (const Case& test : {Case{"all projects", ReferenceScope::Workspace, false}, Case{"this board", ReferenceScope::Board, true}}) {
        model->setScope(test.scope);
        search(QStringLiteral("nothing matches this"));
        EXPECT_TRUE(shown(QStringLiteral("referenceSearchEmpty"))) << test.name;
        EXPECT_TRUE(anyLabel(QStringLiteral("No matches in indexed references"))) << test.name;
        EXPECT_EQ(shown(QStringLiteral("referenceSearchAll")), test.searchAll) << test.name;
    }
    child(QStringLiteral("referenceSearchAll"))->click();
    EXPECT_EQ(model->scope(), ReferenceScope::Workspace);
}

TEST_F(SearchPanel, AResultsMenuFollowsTheSeedAndTheSource)
{
    ReferenceRecord web = viewRecord(board, QStringLiteral("harbour lighthouse"), QStringLiteral("link"));
    web.source = QStringLiteral("https://example.com/harbour");
    web.domain = QStringLiteral("example.com");
    ReferenceRecord local = viewRecord(board, QStringLiteral("harbour lighthouse sketch"));
    write({web, local});
    openPanel();
    search(QStringLiteral("harbour"));
    ASSERT_EQ(model->hits().size(), 2);
    const auto titles = [&](const ReferenceHit& hit) {
        QStringList list;
        for (const ImmediateMenuEntry& entry : view->contextEntries(hit))
            list.append(entry.title);
        return list;
    };
    const ReferenceHit webHit = model->hits()[0].record.source.isEmpty() ? model->hits()[1] : model->hits()[0];
    const ReferenceHit localHit = model->hits()[0].record.source.isEmpty() ? model->hits()[0] : model->hits()[1];
    EXPECT_EQ(titles(webHit), (QStringList{QStringLiteral("Find Related"), QStringLiteral("Copy Reference"), QStringLiteral("Copy Source URL")}));
    EXPECT_EQ(titles(localHit), (QStringList{QStringLiteral("Find Related"), QStringLiteral("Copy Reference")}));
    view->contextEntries(localHit)[1].perform();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), localHit.id());
    view->contextEntries(webHit)[2].perform();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.com/harbour"));

    view->contextEntries(localHit)[0].perform();
    settle();
    ASSERT_EQ(model->seed(), localHit.id());
    EXPECT_EQ(view->field()->placeholderText(), QStringLiteral("Related references"));
    for (const ReferenceHit& hit : model->hits())
        EXPECT_EQ(titles(hit).last(), QStringLiteral("Hide Suggestion"));
}

TEST_F(SearchPanel, ASwatchSetsTheColourFilterAndEndsARelatedSearch)
{
    ReferenceRecord swatched = viewRecord(board, QStringLiteral("sunset palette"), QStringLiteral("palette"));
    for (int i = 0; i < 12; ++i)
        swatched.colors.push_back(MetadataColor{QStringLiteral("#%1%1%1").arg(i * 20, 2, 16, QLatin1Char('0')).toUpper(), 0.1, {}});
    ReferenceRecord other = viewRecord(board, QStringLiteral("sunset photo"));
    write({swatched, other});
    openPanel();
    search(QStringLiteral("sunset"));
    model->findRelated(model->hits()[0].record.kind == QLatin1String("palette") ? model->hits()[1] : model->hits()[0]);
    settle();
    ASSERT_TRUE(model->seed().has_value());
    ASSERT_TRUE(model->selected().has_value());
    ASSERT_EQ(model->selected()->record.kind, QStringLiteral("palette"));
    QWidget* swatches = view->preview()->findChild<QWidget*>(QStringLiteral("referencePreviewSwatches"));
    ASSERT_TRUE(swatches);
    const QList<QAbstractButton*> buttons = swatches->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 8) << "the first eight colours";
    EXPECT_EQ(buttons[2]->accessibleName(), QStringLiteral("Find similar color #282828"));
    buttons[2]->click();
    settle();
    EXPECT_EQ(model->query().color, QStringLiteral("#282828"));
    EXPECT_FALSE(model->seed().has_value());
    EXPECT_TRUE(shown(QStringLiteral("referenceSearchFilters")));
}

TEST_F(SearchPanel, KeysMoveRevealAndPreviewOnlyInsideThePanel)
{
    write({viewRecord(board, QStringLiteral("orchid one")), viewRecord(board, QStringLiteral("orchid two")),
        viewRecord(board, QStringLiteral("orchid three"))});
    openPanel();
    search(QStringLiteral("orchid"));
    ASSERT_EQ(model->hits().size(), 3);
    // The enrichment that follows a search re-runs it once it stored
    // features, and the focus keeps its reference wherever that lands: let
    // that happen, then start the table from the first row.
    for (int round = 0; round < 3; ++round)
        settle();
    model->move(-int(model->hits().size()));
    QWidget other;
    other.show();
    QPushButton inPanel(view.get());
    inPanel.show();

    struct Case {
        const char* name;
        QWidget* target;
        bool textFocus;
        int key;
        Qt::KeyboardModifiers modifiers;
        int focusedRow;
        bool previewLarge;
        int reveals;
    };
    const Case cases[] = {
        {"down", view->field(), true, Qt::Key_Down, Qt::NoModifier, 1, false, 0},
        {"shift down moves too", view->field(), true, Qt::Key_Down, Qt::ShiftModifier, 2, false, 0},
        {"down at the end", view->field(), true, Qt::Key_Down, Qt::NoModifier, 2, false, 0},
        {"up", view->field(), true, Qt::Key_Up, Qt::NoModifier, 1, false, 0},
        {"ctrl down passes", view->field(), true, Qt::Key_Down, Qt::ControlModifier, 1, false, 0},
        {"alt up passes", view->field(), true, Qt::Key_Up, Qt::AltModifier, 1, false, 0},
        {"space in the field types", view->field(), true, Qt::Key_Space, Qt::NoModifier, 1, false, 0},
        {"space elsewhere previews", &inPanel, false, Qt::Key_Space, Qt::NoModifier, 1, true, 0},
        {"space again", &inPanel, false, Qt::Key_Space, Qt::NoModifier, 1, false, 0},
        {"another window", &other, false, Qt::Key_Down, Qt::NoModifier, 1, false, 0},
        {"ctrl return passes", view->field(), true, Qt::Key_Return, Qt::ControlModifier, 1, false, 0},
        {"return reveals once", view->field(), true, Qt::Key_Return, Qt::NoModifier, 1, false, 1},
    };
    int reveals = 0;
    for (const Case& test : cases) {
        test.target->activateWindow();
        test.target->setFocus();
        QApplication::setActiveWindow(test.target->window());
        // An activation the window system still had queued (showing the
        // other window) must not land between this and the key.
        QCoreApplication::processEvents();
        QApplication::setActiveWindow(test.target->window());
        test.target->setFocus();
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == test.target; })) << test.name;
        const QString before = view->field()->text();
        QTest::keyClick(test.target, Qt::Key(test.key), test.modifiers);
        QCoreApplication::processEvents();
        reveals += test.reveals;
        qsizetype focusedRowNow = -1;
        for (qsizetype i = 0; i < model->hits().size(); ++i)
            if (model->focusedID() == model->hits()[i].id())
                focusedRowNow = i;
        EXPECT_EQ(focusedRowNow, test.focusedRow) << test.name;
        EXPECT_EQ(model->previewLarge(), test.previewLarge) << test.name;
        EXPECT_EQ(revealed.size(), reveals) << test.name;
        if (test.key == Qt::Key_Space && test.textFocus) {
            EXPECT_EQ(view->field()->text(), before + QLatin1Char(' ')) << test.name;
        }
    }
    EXPECT_EQ(revealed.value(0), model->hits()[1].id());
}

TEST_F(SearchPanel, ListGridAndPreviewAsTheUserSeesThem)
{
    TempFolder folder;
    QList<ReferenceRecord> records;
    const QList<QColor> colours = {QColor(0x2e, 0x5e, 0x8c), QColor(0xc8, 0x6b, 0x3c), QColor(0x6a, 0x8f, 0x4e)};
    for (int i = 0; i < 3; ++i) {
        QImage picture(800, 500, QImage::Format_RGB32);
        picture.fill(colours[i]);
        QPainter painter(&picture);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRect(200 + i * 60, 120, 260, 260));
        painter.end();
        const QString path = folder.file(QStringLiteral("picture%1.png").arg(i));
        picture.save(path);
        ReferenceRecord record = viewRecord(board, QStringLiteral("Harbour study %1").arg(i + 1), QStringLiteral("image"));
        record.previewPath = path;
        record.pixelWidth = 800;
        record.pixelHeight = 500;
        record.evidence = {{QStringLiteral("Text"), QStringLiteral("Boats in the Harbour at dusk, café lights"), std::nullopt, std::nullopt}};
        records.append(record);
    }
    ReferenceRecord palette = viewRecord(board, QStringLiteral("Harbour palette"), QStringLiteral("palette"));
    for (const QString& hex : {QStringLiteral("#2E5E8C"), QStringLiteral("#C86B3C"), QStringLiteral("#6A8F4E"), QStringLiteral("#F2E3C6")})
        palette.colors.push_back(MetadataColor{hex, 0.25, {}});
    records.append(palette);
    records.append(viewRecord(board, QStringLiteral("Harbour note: the light at dusk is warmer than expected")));
    write(records);
    view->resize(980, 660);
    openPanel();
    search(QStringLiteral("harbour"));
    ASSERT_EQ(model->hits().size(), 5);
    view->thumbnails().image(model->hits()[0].record);
    for (const ReferenceHit& hit : model->hits())
        view->thumbnails().image(hit.record);
    view->thumbnails().waitForLoads();
    QCoreApplication::processEvents();
    shoot(QStringLiteral("list"));
    child(QStringLiteral("referenceSearchLayout"))->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->grid());
    EXPECT_EQ(view->results()->viewMode(), QListView::IconMode);
    shoot(QStringLiteral("grid"));
    model->setPreviewLarge(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->preview()->findChild<ReferenceThumbnail*>()->side(), 360);
    shoot(QStringLiteral("grid-large-preview"));

    child(QStringLiteral("referenceSearchFilters"))->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->filterPanel());
    EXPECT_EQ(view->filterPanel()->kindToggle(QStringLiteral("image"))->text(), QStringLiteral("Image (3)"));
    saveTestShot(view->filterPanel()->grab().toImage(), QStringLiteral("search/filter-panel.png"));
}

// MARK: the filter panel

TEST_F(SearchPanel, TypingRestylesThePreviewExcerptWithoutRebuildingIt)
{
    write({viewRecord(board, QStringLiteral("the kite flies over Caf\u00E9 walls"))});
    openPanel();
    search(QStringLiteral("kite"));
    ASSERT_EQ(model->hits().size(), 1);
    QPointer<QTextEdit> excerpt = view->preview()->findChild<QTextEdit*>(QStringLiteral("referencePreviewExcerpt"));
    ASSERT_TRUE(excerpt);
    const QString text = excerpt->toPlainText();
    const auto bold = [&](const QString& word) {
        QTextCursor cursor(excerpt->document());
        cursor.setPosition(int(text.indexOf(word)) + 1);
        return cursor.charFormat().fontWeight() == QFont::Bold;
    };
    EXPECT_TRUE(bold(QStringLiteral("kite")));
    EXPECT_FALSE(bold(QStringLiteral("flies")));

    // The same result for longer text: the excerpt stays, its emphasis follows.
    struct Step {
        QString typed;
        bool kite, flies, cafe;
    };
    const Step steps[] = {
        {QStringLiteral("kite flies"), true, true, false},
        {QStringLiteral("kite flies cafe"), true, true, true},
        {QStringLiteral("flies"), false, true, false},
    };
    for (const Step& step : steps) {
        search(step.typed);
        ASSERT_EQ(model->hits().size(), 1) << step.typed.toStdString();
        ASSERT_EQ(view->preview()->findChild<QTextEdit*>(QStringLiteral("referencePreviewExcerpt")), excerpt.data())
            << step.typed.toStdString();
        EXPECT_EQ(bold(QStringLiteral("kite")), step.kite) << step.typed.toStdString();
        EXPECT_EQ(bold(QStringLiteral("flies")), step.flies) << step.typed.toStdString();
        EXPECT_EQ(bold(QStringLiteral("Caf\u00E9")), step.cafe) << step.typed.toStdString();
    }
}

// A card copied from another board carries where it came from: the panel
// names that board as a person knows it, never by its id or the element
// address kept for AI tools.
TEST_F(SearchPanel, ACopiedCardsOriginNamesItsBoardNotItsId)
{
    CanvasPasteOrigin origin;
    origin.application = QStringLiteral("Quorvel");
    origin.title = QStringLiteral("Dusk study");
    origin.boardID = QUuid::createUuid();
    origin.elementID = QUuid::createUuid();
    ReferenceRecord record = viewRecord(board, QStringLiteral("Pasted"), QStringLiteral("image"));
    record.evidence = {{QStringLiteral("Clipboard origin (unverified)"), origin.context(), std::nullopt, std::nullopt}};
    write({record});
    openPanel();
    search(QStringLiteral("dusk"));
    ASSERT_EQ(model->hits().size(), 1);
    QTextEdit* excerpt = view->preview()->findChild<QTextEdit*>(QStringLiteral("referencePreviewExcerpt"));
    ASSERT_TRUE(excerpt);
    const QString shown = excerpt->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Source title: Dusk study"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(origin.boardID->toString(QUuid::WithoutBraces), Qt::CaseInsensitive)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("quorvel-element"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Copied from a Quorvel board"))) << "a board this search does not know";
    shoot(QStringLiteral("copied-origin"));

    // With the board known, its title; the row's snippet reads the same.
    const QString title = QStringLiteral("Harbour moods");
    const BoardTitleLookup known = [&](const QUuid& id) -> std::optional<QString> {
        return id == *origin.boardID ? std::optional(title) : std::nullopt;
    };
    const ReferenceHit& hit = model->hits().first();
    for (const QString& text : {ReferenceResultPreview::excerpt(hit, known).first, ReferenceResultDelegate::snippetText(hit, known)}) {
        EXPECT_TRUE(text.contains(QStringLiteral("Source board: Harbour moods"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("quorvel-element"))) << text.toStdString();
    }
    EXPECT_EQ(readableEvidenceText(QStringLiteral("Source item: quorvel-element:%1").arg(
                                       origin.elementID->toString(QUuid::WithoutBraces).toUpper()), known),
              QString());
    EXPECT_EQ(readableEvidenceText(QStringLiteral("App: Preview"), known), QStringLiteral("App: Preview"));
}

TEST_F(SearchPanel, KindTogglesCountTheResultsAndStartAtZero)
{
    QList<ReferenceRecord> records;
    for (int i = 0; i < 12; ++i)
        records.append(viewRecord(board, QStringLiteral("kite %1").arg(i), QStringLiteral("image")));
    write(records);
    ReferenceFilterPanel panel(*model, QDate(2026, 3, 29));
    for (const QString& kind : ReferenceSearchFilters::kinds())
        EXPECT_TRUE(panel.kindToggle(kind)->text().endsWith(QStringLiteral("(0)"))) << kind.toStdString();
    openPanel();
    search(QStringLiteral("kite"));
    panel.sync();
    EXPECT_EQ(panel.kindToggle(QStringLiteral("image"))->text(), QStringLiteral("Image (12)"));
    EXPECT_EQ(panel.kindToggle(QStringLiteral("note"))->text(), QStringLiteral("Note (0)"));
    panel.kindToggle(QStringLiteral("image"))->click();
    EXPECT_EQ(model->query().kinds, QSet<QString>{QStringLiteral("image")});
    panel.kindToggle(QStringLiteral("image"))->click();
    EXPECT_TRUE(model->query().kinds.isEmpty());
    panel.canvasLabelsToggle()->click();
    panel.canvasLabelsToggle()->click();
    EXPECT_EQ(model->query().includeCanvasLabels, std::optional<bool>(true));
    panel.minWidthField()->setText(QStringLiteral("640"));
    Q_EMIT panel.minWidthField()->textEdited(QStringLiteral("640"));
    EXPECT_EQ(model->query().minWidth, std::optional<double>(640));
    panel.minWidthField()->clear();
    Q_EMIT panel.minWidthField()->textEdited(QString());
    EXPECT_FALSE(model->query().minWidth.has_value());
}

TEST_F(SearchPanel, ADayFilterIsTheWholeShownDayWhicheverWayItIsSet)
{
    const QTimeZone berlin("Europe/Berlin");
    const QDate changeDay(2026, 3, 29);
    ReferenceFilterPanel panel(*model, changeDay, nullptr, berlin);
    const double start = double(QDateTime(changeDay, QTime(0, 0), berlin).toSecsSinceEpoch());
    const double end = double(QDateTime(changeDay.addDays(1), QTime(0, 0), berlin).toSecsSinceEpoch()) - 1;
    EXPECT_EQ(end - start + 1, 23 * 3600) << "a day with a clock change";

    panel.afterToggle()->click();
    EXPECT_EQ(model->query().after, std::optional<double>(start)) << "on without a pick: the day's start";
    panel.beforeToggle()->click();
    EXPECT_EQ(model->query().before, std::optional<double>(end)) << "on without a pick: the day's end";

    panel.beforePicker()->setDate(changeDay.addDays(1));
    const double nextEnd = double(QDateTime(changeDay.addDays(2), QTime(0, 0), berlin).toSecsSinceEpoch()) - 1;
    EXPECT_EQ(model->query().before, std::optional<double>(nextEnd)) << "a picked day: its end";
    panel.beforeToggle()->click();
    EXPECT_FALSE(model->query().before.has_value());
    EXPECT_FALSE(panel.beforePicker()->isVisibleTo(&panel));
    panel.beforeToggle()->click();
    EXPECT_EQ(model->query().before, std::optional<double>(nextEnd)) << "off and on again: the same day's end";

    panel.afterPicker()->setDate(changeDay.addDays(-1));
    EXPECT_EQ(model->query().after,
        std::optional<double>(double(QDateTime(changeDay.addDays(-1), QTime(0, 0), berlin).toSecsSinceEpoch())));
}

// MARK: tiles

TEST(SearchTiles, EachKindHasADrawingAndAPictureWinsOnceLoaded)
{
    struct Case {
        QString kind;
        QString drawing;
    };
    const Case cases[] = {
        {QStringLiteral("palette"), QStringLiteral("palette")},
        {QStringLiteral("font"), QStringLiteral("font")},
        {QStringLiteral("note"), QStringLiteral("note")},
        {QStringLiteral("video"), QStringLiteral("play.rectangle")},
        {QStringLiteral("link"), QStringLiteral("link")},
        {QStringLiteral("image"), QStringLiteral("photo")},
        {QStringLiteral("other"), QStringLiteral("photo")},
    };
    for (const Case& test : cases) {
        ReferenceRecord record;
        record.kind = test.kind;
        EXPECT_EQ(ReferenceThumbnail::drawing(record), test.drawing) << test.kind.toStdString();
    }
    ReferenceRecord video;
    video.kind = QStringLiteral("video");
    QImage tile(120, 120, QImage::Format_ARGB32);
    tile.fill(Qt::white);
    QImage poster(60, 60, QImage::Format_RGB32);
    poster.fill(Qt::red);
    {
        QPainter painter(&tile);
        ReferenceThumbnail::paint(painter, QRectF(0, 0, 120, 120), video, poster);
    }
    EXPECT_EQ(tile.pixelColor(60, 60), QColor(Qt::red));
    EXPECT_EQ(ReferenceResultDelegate::titleText(viewRecord(QUuid(), QString(), QStringLiteral("image"))), QStringLiteral("Image"));
    ReferenceRecord outside;
    outside.boardTitle = QStringLiteral("Loose");
    EXPECT_EQ(ReferenceResultDelegate::pathText(outside), QStringLiteral("Loose"));
    EXPECT_EQ(ReferenceResultDelegate::pathText(ReferenceRecord{}), QString());
    // A row's snippet is the match's first 180 characters, emphasised after
    // the cut: a word the cut splits is not emphasised there, while the
    // preview's longer excerpt emphasises it.
    ReferenceHit cut;
    cut.match = SearchEvidence{QStringLiteral("Text"), QString(176, QLatin1Char('x')) + QStringLiteral(" kite flies"),
        std::nullopt, std::nullopt};
    const QString snippet = ReferenceResultDelegate::snippetText(cut);
    EXPECT_EQ(snippet.size(), 180);
    EXPECT_TRUE(ReferenceSearchHighlight::ranges(snippet, {QStringLiteral("kite")}).isEmpty());
    EXPECT_EQ(ReferenceSearchHighlight::ranges(ReferenceResultPreview::excerpt(cut).first, {QStringLiteral("kite")}).size(), 1);
    for (const auto& [source, web] : {std::pair(QStringLiteral("HTTPS://example.com/a"), true),
             std::pair(QStringLiteral("ftp://example.com/a"), false), std::pair(QStringLiteral("example.com"), false)})
        EXPECT_EQ(ReferenceResultPreview::webSource(source).has_value(), web) << source.toStdString();
}

} // namespace
} // namespace quorvel::testing
