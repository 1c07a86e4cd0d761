/*
 * Draws the reference search dialog and turns keys and clicks into calls on the search model. The
 * flow is one way: a handler only tells the model what the user did, the model emits changed, and
 * redraw copies its whole state back into the widgets. The constructor builds the widgets once,
 * and later only the recent searches and the result rows are rebuilt, each when its content
 * differs from what is shown. Result rows stand in the order of the model's hits, so a row number
 * doubles as an index into them. The keyboard stays in the search field, whose event filter steers
 * the list.
 */
#include "ui/app/reference_search_view.h"

#include "ui/controls/quorvel_style.h"
#include "ui/controls/symbol_icons.h"
#include "search_panel/reference_search_model.h"
#include "search/types/parsed_reference_query.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

namespace {

// The order of the entries in the scope box. Each entry carries its enum value as item data, so
// the order can change without touching the lookups.
constexpr ReferenceScope kScopes[] = {ReferenceScope::Board, ReferenceScope::Project, ReferenceScope::Inbox,
                                      ReferenceScope::Workspace};

// Works word by word: "web LINK" becomes "Web Link". Empty words from doubled spaces are kept, so
// the join restores the same spacing.
QString capitalised(const QString& text)
{
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

// Scales the colour channels by 255 and cuts off the fraction, so 0.5 becomes 127; alpha stays a
// fraction with two decimals, such as 0.65.
QString cssColour(const StyleColour& colour)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(int(colour.red * 255))
        .arg(int(colour.green * 255))
        .arg(int(colour.blue * 255))
        .arg(colour.alpha, 0, 'f', 2);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(0,0,0,25);"));
    return line;
}

// A flat symbol button that never takes the keyboard from the field.
QToolButton* iconButton(QWidget* parent, const QString& name, const QString& symbol, const QColor& colour, const QString& help)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(SymbolIcons::icon(symbol, colour, 16));
    button->setToolTip(help);
    // The button has only an icon, so the help text also serves as its name for screen readers.
    button->setAccessibleName(help);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// The model is kept by reference and must outlive the dialog. The reveal callback is called
// without a test, so it must not be empty.
ReferenceSearchView::ReferenceSearchView(ReferenceSearchModel& model, Reveal reveal, QWidget* parent)
    : QDialog(parent)
    , model_(model)
    , reveal_(std::move(reveal))
{
    setObjectName(QStringLiteral("referenceSearch"));
    setWindowTitle(QStringLiteral("Find References"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(640, 440);
    resize(760, 560);
    setStyleSheet(QStringLiteral("#referenceSearch { background: %1; }").arg(cssColour(QuorvelStyle::paper)));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the search field, the scope and Close.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 12);
    header->setSpacing(12);
    auto* fieldBox = new QFrame(this);
    fieldBox->setObjectName(QStringLiteral("referenceSearchFieldBox"));
    fieldBox->setFixedHeight(44);
    fieldBox->setStyleSheet(QStringLiteral("#referenceSearchFieldBox { background: rgba(0,0,0,9); border: 1px solid rgba(0,0,0,20);"
                                           " border-radius: 12px; }"));
    auto* fieldRow = new QHBoxLayout(fieldBox);
    fieldRow->setContentsMargins(14, 0, 8, 0);
    fieldRow->setSpacing(10);
    auto* glass = new QLabel(fieldBox);
    glass->setPixmap(SymbolIcons::icon(QStringLiteral("magnifyingglass"), QColor(0x6b, 0x6e, 0x75), 16).pixmap(16, 16));
    fieldRow->addWidget(glass);
    field_ = new QLineEdit(fieldBox);
    field_->setObjectName(QStringLiteral("referenceSearchField"));
    field_->setFrame(false);
    field_->setStyleSheet(QStringLiteral("background: transparent; font-size: 17px;"));
    // Lets eventFilter see the arrow and Return keys before the field does, so they can move
    // through the results while the cursor stays in the text.
    field_->installEventFilter(this);
    fieldRow->addWidget(field_, 1);
    clear_ = iconButton(fieldBox, QStringLiteral("referenceSearchClear"), QStringLiteral("xmark.circle.fill"),
                        QColor(0xa0, 0xa2, 0xa8), QStringLiteral("Clear search"));
    fieldRow->addWidget(clear_);
    header->addWidget(fieldBox, 1);

    scope_ = new QComboBox(this);
    scope_->setObjectName(QStringLiteral("referenceSearchScope"));
    for (ReferenceScope scope : kScopes)
        scope_->addItem(scopeLabel(scope), static_cast<int>(scope));
    // Like the buttons, the box refuses focus, so choosing a scope does not interrupt typing.
    scope_->setFocusPolicy(Qt::NoFocus);
    header->addWidget(scope_);

    QToolButton* close = iconButton(this, QStringLiteral("referenceSearchClose"), QStringLiteral("xmark"),
                                    QColor(0x55, 0x58, 0x60), QStringLiteral("Close Search"));
    header->addWidget(close);
    column->addLayout(header);

    // Toolbar: the seed of a related search, the count and the progress.
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(18, 0, 18, 12);
    toolbar->setSpacing(10);
    seedRow_ = new QWidget(this);
    auto* seedLayout = new QHBoxLayout(seedRow_);
    seedLayout->setContentsMargins(0, 0, 0, 0);
    seedTitle_ = new QLabel(seedRow_);
    seedTitle_->setStyleSheet(QStringLiteral("font-size: 11px;"));
    seedLayout->addWidget(seedTitle_);
    auto* searchInstead = new QPushButton(QStringLiteral("Search instead"), seedRow_);
    searchInstead->setFocusPolicy(Qt::NoFocus);
    seedLayout->addWidget(searchInstead);
    toolbar->addWidget(seedRow_);
    toolbar->addStretch(1);
    progress_ = new QLabel(QStringLiteral("Searching…"), this);
    progress_->setStyleSheet(QStringLiteral("color: #8a8d94; font-size: 11px;"));
    toolbar->addWidget(progress_);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("referenceResultCount"));
    count_->setStyleSheet(QStringLiteral("color: #6b6e75; font-size: 11px;"));
    toolbar->addWidget(count_);
    column->addLayout(toolbar);

    // Recent searches while nothing is typed.
    recentRow_ = new QWidget(this);
    recentLayout_ = new QHBoxLayout(recentRow_);
    recentLayout_->setContentsMargins(18, 0, 18, 8);
    column->addWidget(recentRow_);
    column->addWidget(divider(this));

    errorBanner_ = new QWidget(this);
    errorBanner_->setObjectName(QStringLiteral("referenceSearchError"));
    errorBanner_->setStyleSheet(QStringLiteral("#referenceSearchError { background: rgba(240,138,0,30); }"));
    auto* errorRow = new QHBoxLayout(errorBanner_);
    errorRow->setContentsMargins(10, 10, 10, 10);
    auto* warning = new QLabel(errorBanner_);
    warning->setPixmap(SymbolIcons::icon(QStringLiteral("exclamationmark.triangle"), QColor(0xb0, 0x60, 0x00), 14).pixmap(14, 14));
    errorRow->addWidget(warning);
    errorText_ = new QLabel(errorBanner_);
    errorText_->setObjectName(QStringLiteral("referenceSearchErrorText"));
    errorText_->setStyleSheet(QStringLiteral("font-size: 11px;"));
    errorRow->addWidget(errorText_, 1);
    auto* retry = new QPushButton(QStringLiteral("Retry"), errorBanner_);
    retry->setFocusPolicy(Qt::NoFocus);
    errorRow->addWidget(retry);
    column->addWidget(errorBanner_);

    correction_ = new QLabel(this);
    correction_->setContentsMargins(6, 6, 6, 6);
    correction_->setStyleSheet(QStringLiteral("font-size: 11px; color: #6b6e75;"));
    column->addWidget(correction_);

    // Holds three pages, of which redraw shows one: the introduction, the message for an empty
    // result and the list.
    content_ = new QStackedWidget(this);
    startView_ = new QLabel(QStringLiteral("<b style='font-size:15px'>Find your references</b><br><br>"
                                           "<span style='color:#6b6e75'>Search the notes, images, links and fonts of "
                                           "your boards by their text, titles and sources.</span>"),
                            content_);
    startView_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    startView_->setWordWrap(true);
    startView_->setContentsMargins(24, 24, 24, 24);
    content_->addWidget(startView_);

    // The page is this container, not the label inside it; redraw reaches it through the label's
    // parent.
    auto* empty = new QWidget(content_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setAlignment(Qt::AlignCenter);
    emptyColumn->setSpacing(12);
    emptyView_ = new QLabel(empty);
    emptyView_->setObjectName(QStringLiteral("referenceSearchEmpty"));
    emptyView_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyView_);
    searchAll_ = new QPushButton(QStringLiteral("Search all projects"), empty);
    searchAll_->setFocusPolicy(Qt::NoFocus);
    emptyColumn->addWidget(searchAll_, 0, Qt::AlignCenter);
    content_->addWidget(empty);

    results_ = new QListWidget(content_);
    results_->setObjectName(QStringLiteral("referenceSearchResults"));
    // The highlighted row follows the model's focused hit, not the list's own keyboard handling.
    results_->setFocusPolicy(Qt::NoFocus);
    results_->setFrameShape(QFrame::NoFrame);
    results_->setSpacing(1);
    results_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    results_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; padding: 6px; }"
                                           "QListWidget::item { border-radius: 8px; }"
                                           "QListWidget::item:selected { background: %1; }")
                                .arg(cssColour(QuorvelStyle::selection.light.withAlpha(0.65))));
    content_->addWidget(results_);
    column->addWidget(content_, 1);
    column->addWidget(divider(this));

    auto* footer = new QLabel(QStringLiteral("↑↓ Navigate   ↩ Reveal on Canvas   Esc Close"), this);
    footer->setContentsMargins(12, 12, 12, 12);
    footer->setStyleSheet(QStringLiteral("color: #6b6e75; font-size: 11px;"));
    column->addWidget(footer);

    // textEdited fires for the user's edits only. The setText call in redraw therefore does not
    // come back here as a new query, as it would with textChanged.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQueryText(text); });
    // Only the model is told; the field itself is emptied when redraw finds that its text differs
    // from the query.
    connect(clear_, &QToolButton::clicked, this, [this] { model_.setQueryText(QString()); });
    // activated, too, reports only the user's choice and not the setCurrentIndex call in redraw.
    connect(scope_, &QComboBox::activated, this, [this](int index) {
        model_.setScope(static_cast<ReferenceScope>(scope_->itemData(index).toInt()));
    });
    // Goes through the overridden reject, so the model is closed as well as the window.
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    connect(searchInstead, &QPushButton::clicked, this, [this] { model_.clearSeed(); });
    connect(retry, &QPushButton::clicked, this, [this] { model_.refresh(); });
    connect(searchAll_, &QPushButton::clicked, this, [this] { model_.setScope(ReferenceScope::Workspace); });
    connect(results_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = results_->row(item);
        if (row < 0 || row >= model_.hits().size())
            return;
        // Copied before remember() is called, so the hit passed on does not depend on the model's
        // list staying as it was.
        const ReferenceHit hit = model_.hits().at(row);
        model_.remember();
        reveal_(hit);
    });
    connect(&model_, &ReferenceSearchModel::changed, this, [this] { redraw(); });
    // The connection reports only later changes, so the state the model already has is drawn here.
    redraw();
}

QString ReferenceSearchView::scopeLabel(ReferenceScope scope)
{
    return scope == ReferenceScope::Workspace ? QStringLiteral("All Projects") : toString(scope);
}

// Returns the first part of the text as HTML with each query term in bold, ignoring case. It first
// marks the characters to embolden and then writes the tags. With the term "red", "Red fox"
// becomes "<b>Red</b> fox".
QString ReferenceSearchView::highlighted(const QString& text, const QString& queryText, int limit)
{
    // Cut before the search, so the limit counts characters of the text and not of the markup, and
    // no tag can be cut in half.
    const QString shown = text.left(limit);
    if (shown.isEmpty())
        return QString();
    // One flag per character lets overlapping terms merge. In "catlas", "cat" marks 0 to 2 and
    // "atlas" marks 1 to 5, which gives a single bold run instead of crossed tags.
    QList<bool> bold(shown.size(), false);
    for (const QString& term : ParsedReferenceQuery(queryText, true).terms) {
        // An empty term matches everywhere with length zero, so the loop below would never move
        // forward.
        if (term.isEmpty())
            continue;
        for (qsizetype at = shown.indexOf(term, 0, Qt::CaseInsensitive); at >= 0;
             at = shown.indexOf(term, at + term.size(), Qt::CaseInsensitive)) {
            std::fill(bold.begin() + at, bold.begin() + std::min(at + term.size(), shown.size()), true);
        }
    }
    QString html;
    bool open = false;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // A tag is written only where the flag changes, so a run of marked characters shares one
        // pair.
        if (bold[i] != open) {
            html += bold[i] ? QStringLiteral("<b>") : QStringLiteral("</b>");
            open = bold[i];
        }
        // Escaped one character at a time, after matching, so terms are compared with the real
        // text and a "<" in it appears as a character instead of starting a tag.
        html += QString(shown[i]).toHtmlEscaped();
    }
    // A run that reaches the end of the text meets no further change of flag, so it is closed
    // here.
    if (open)
        html += QStringLiteral("</b>");
    return html;
}

// The keyboard's counterpart to clicking a row: remembers the search, then reveals the selected
// hit. Without a selection it does nothing, and the search is not remembered either.
void ReferenceSearchView::activate()
{
    const std::optional<ReferenceHit> hit = model_.selected();
    if (!hit)
        return;
    model_.remember();
    reveal_(*hit);
}

void ReferenceSearchView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    field_->setFocus();
    // Runs on every show event, so a dialog that is hidden and shown again searches anew.
    model_.run();
}

// Escape and the Close button both end here. The model is closed first, then the base class hides
// the dialog.
void ReferenceSearchView::reject()
{
    model_.close();
    QDialog::reject();
}

bool ReferenceSearchView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Combinations with these modifiers keep their usual meaning. Shift is not among them, so
        // Shift+Return still reveals.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return QDialog::eventFilter(watched, event);
        switch (key->key()) {
        case Qt::Key_Down:
            model_.move(1);
            return true;
        case Qt::Key_Up:
            model_.move(-1);
            return true;
        // Reported as handled even when nothing is selected; otherwise Return would go on to the
        // dialog, which can click a default button.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            activate();
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// MARK: drawing the model

void ReferenceSearchView::redraw()
{
    const ReferenceQuery& query = model_.query();
    // setText moves the cursor to the end, so it is called only on a real difference. While the
    // user types in the middle of a word the two are equal and the cursor stays put.
    if (field_->text() != query.text)
        field_->setText(query.text);
    field_->setPlaceholderText(model_.seed() ? QStringLiteral("Related references") : QStringLiteral("Find references…"));
    clear_->setVisible(!query.text.isEmpty());
    const int scopeIndex = scope_->findData(static_cast<int>(model_.scope()));
    if (scopeIndex != scope_->currentIndex())
        scope_->setCurrentIndex(scopeIndex);

    seedRow_->setVisible(model_.seed().has_value());
    seedTitle_->setText(model_.seedTitle());
    count_->setText(QString::number(model_.total()) + QStringLiteral(" results"));
    progress_->setVisible(model_.preparing() || model_.indexing() || model_.searching());
    // Several of these states can hold at once, and the earliest branch wins. While indexing with
    // 3 of 10 boards done, the label reads "Indexing 3 of 10 boards…"; as long as no boards are
    // listed, the count is left out.
    if (model_.preparing())
        progress_->setText(QStringLiteral("Getting search ready…"));
    else if (model_.indexing() && model_.listedBoards() > 0)
        progress_->setText(QStringLiteral("Indexing %1 of %2 boards…").arg(model_.indexedBoards()).arg(model_.listedBoards()));
    else if (model_.indexing())
        progress_->setText(QStringLiteral("Indexing references…"));
    else
        progress_->setText(QStringLiteral("Searching…"));

    // Recent searches appear only when there is neither text nor a seed, and at least one entry to
    // offer.
    const bool showRecent = query.text.isEmpty() && !model_.seed() && !model_.history().isEmpty();
    recentRow_->setVisible(showRecent);
    // redraw runs on every change of the model, so the buttons are replaced only when the history
    // differs from the one last drawn.
    if (showRecent && shownHistory_ != model_.history()) {
        shownHistory_ = model_.history();
        // takeAt hands over the layout item but does not delete its widget, so both are deleted.
        // The stretch at the end has no widget, and deleting null does nothing.
        while (QLayoutItem* item = recentLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        auto* label = new QLabel(QStringLiteral("Recent:"), recentRow_);
        label->setStyleSheet(QStringLiteral("font-size: 11px; color: #6b6e75;"));
        recentLayout_->addWidget(label);
        // Shows at most three entries; a shorter history is shown whole.
        for (const QString& entry : model_.history().mid(0, 3)) {
            auto* button = new QPushButton(entry, recentRow_);
            button->setFocusPolicy(Qt::NoFocus);
            connect(button, &QPushButton::clicked, this, [this, entry] { model_.setQueryText(entry); });
            recentLayout_->addWidget(button);
        }
        recentLayout_->addStretch(1);
    }

    errorBanner_->setVisible(model_.error().has_value());
    errorText_->setText(model_.error().value_or(QString()));
    correction_->setVisible(model_.correction().has_value());
    if (model_.correction())
        correction_->setText(QStringLiteral("Showing spelling matches for “") + *model_.correction() + QStringLiteral("”"));

    // The introduction needs all four conditions. Once a search runs, or a text or seed finds
    // nothing, the empty page takes its place; any hits bring up the list, even with no text
    // typed.
    if (query.text.isEmpty() && !model_.seed() && model_.hits().isEmpty() && !model_.searching()) {
        content_->setCurrentWidget(startView_);
    } else if (!model_.hits().isEmpty()) {
        content_->setCurrentWidget(results_);
    } else {
        // The headline follows the same order as the progress label, so "No matches" is not
        // claimed while search is still being prepared or indexed.
        emptyView_->setText(QStringLiteral("<b>%1</b><br><span style='color:#6b6e75'>Try fewer filters or a broader scope.</span>")
                                .arg(model_.preparing()  ? QStringLiteral("Getting search ready…")
                                     : model_.indexing() ? QStringLiteral("Indexing references…")
                                                         : QStringLiteral("No matches in indexed references")));
        // Hidden when the scope already covers all projects, since the button would then change
        // nothing.
        searchAll_->setVisible(model_.scope() != ReferenceScope::Workspace);
        content_->setCurrentWidget(emptyView_->parentWidget());
    }
    rebuildResults();
}

// Brings the list in line with the model in two steps: the rows are rebuilt only if needed, then
// the selection is set every time. Moving with the arrow keys thus leaves the row widgets in
// place.
void ReferenceSearchView::rebuildResults()
{
    QList<QString> ids;
    for (const ReferenceHit& hit : model_.hits())
        ids.append(hit.id());
    // The query text counts as well as the ids, because the same hits need new bold marks in their
    // snippets when the terms change.
    if (ids != shownIDs_ || shownQueryText_ != model_.query().text) {
        shownIDs_ = ids;
        shownQueryText_ = model_.query().text;
        results_->clear();
        for (const ReferenceHit& hit : model_.hits()) {
            auto* item = new QListWidgetItem(results_);
            QWidget* row = resultRow(hit);
            // The list does not measure a widget placed on an item, so the row's height has to be
            // given to the item.
            item->setSizeHint(row->sizeHint());
            // The list takes ownership of the row widget and deletes it with the item, for
            // instance at the next clear().
            results_->setItemWidget(item, row);
        }
    }
    // The ids are in row order, so the index is also the row. No focused hit, or one that is not
    // among the hits, gives -1 and clears the selection.
    const int focused = model_.focusedID() ? static_cast<int>(ids.indexOf(*model_.focusedID())) : -1;
    if (focused >= 0) {
        results_->setCurrentRow(focused);
        results_->scrollToItem(results_->item(focused), QAbstractItemView::PositionAtCenter);
    } else {
        results_->clearSelection();
    }
}

// Builds the widget for one hit: title, location and, where present, a snippet and the reasons. It
// is returned without a parent, so the caller must hand it to an owner.
QWidget* ReferenceSearchView::resultRow(const ReferenceHit& hit)
{
    const ReferenceRecord& record = hit.record;
    auto* row = new QWidget;
    row->setAccessibleName(QStringLiteral("Reveal ") + record.title + QStringLiteral(" on ") + record.boardTitle);
    // Clicks pass through the row to the list beneath; without this the labels would receive them
    // and itemClicked would not fire.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);

    // An untitled record shows its kind instead, so the row is never without a heading unless both
    // are empty.
    auto* title = new QLabel(record.title.isEmpty() ? capitalised(record.kind) : record.title, row);
    title->setObjectName(QStringLiteral("referenceResultTitle"));
    // Titles are content, not markup: a title containing "<b>" is shown literally instead of being
    // read as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600; color: #202226;"));
    column->addWidget(title);

    // Empty parts are left out before joining, so a record without a project title shows just the
    // board title, with no stray separator.
    QStringList path;
    for (const QString& part : {record.projectTitle, record.boardTitle}) {
        if (!part.isEmpty())
            path.append(part);
    }
    auto* board = new QLabel(path.join(QStringLiteral(" › ")), row);
    board->setObjectName(QStringLiteral("referenceResultBoard"));
    board->setTextFormat(Qt::PlainText);
    board->setStyleSheet(QStringLiteral("font-size: 11px; color: #6b6e75;"));
    column->addWidget(board);

    if (hit.match && !hit.match->text.isEmpty()) {
        // Line breaks become spaces in a copy of the match, so the snippet flows as one paragraph;
        // at most 180 characters of it are used.
        auto* snippet = new QLabel(highlighted(QString(hit.match->text).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                               model_.query().text, 180),
                                   row);
        snippet->setObjectName(QStringLiteral("referenceResultSnippet"));
        // The one label here that needs rich text, for the bold terms; highlighted has already
        // escaped the rest.
        snippet->setTextFormat(Qt::RichText);
        snippet->setWordWrap(true);
        snippet->setStyleSheet(QStringLiteral("font-size: 11px; color: #3a3c41;"));
        column->addWidget(snippet);
    }
    if (!hit.reasons.isEmpty()) {
        // Only the first two reasons are shown, which keeps this to a short line.
        auto* reasons = new QLabel(hit.reasons.mid(0, 2).join(QStringLiteral(" · ")), row);
        reasons->setTextFormat(Qt::PlainText);
        reasons->setStyleSheet(QStringLiteral("font-size: 10px; color: #8a8d94;"));
        column->addWidget(reasons);
    }
    row->adjustSize();
    return row;
}

} // namespace quorvel
