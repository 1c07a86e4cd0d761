/*
 * Builds the strip of search, progress, filter and add controls above the Waiting Room and keeps
 * it in step with the view. Control goes round in a loop: a user action calls a setter on the
 * view, the view emits its changed signal, and refresh() copies the view's state back into the
 * widgets. Both menus are filled anew from that state each time they are asked for, so their check
 * marks need no upkeep while closed. The two spinners run their own timers and turn only while
 * visible, so refresh() merely shows or hides them.
 */
#include "ui/inbox/inbox_header.h"

#include "inbox/inbox_model.h"
#include "inbox/inbox_visible.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"
#include "ui/inbox/inbox_view.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

namespace quorvel {

namespace {

constexpr double kInboxHeaderFieldHeight = 30;
constexpr double kInboxHeaderFieldMaximumWidth = 280;

const StyleColour kInboxHeaderSecondary {0.43, 0.44, 0.47, 1};

// The search field's rounded, faintly filled background.
class InboxHeaderFieldBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.035f));
        painter.drawPath(QuorvelStyle::roundedPath(QRectF(rect()), 7));
    }
};

// The slot is a QPointer, so it turns null if the menu is destroyed, and the next call makes a new
// one. Otherwise the same menu object is emptied and returned, which means a caller must not keep
// actions from an earlier call: clear() deletes those the menu owns.
QMenu* inboxHeaderMenu(QPointer<QMenu>& slot, QWidget* owner)
{
    if (!slot) {
        slot = new QMenu(owner);
    } else {
        slot->clear();
    }
    return slot;
}

} // namespace

InboxSpinner::InboxSpinner(double side, QWidget* parent)
    : QWidget(parent)
    , side_(side)
{
    setFixedSize(sizeHint());
    // Clicks on the spinner go to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize InboxSpinner::sizeHint() const
{
    return QSize(int(side_), int(side_));
}

void InboxSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1.6-wide pen spreads 0.8 to each side of the outline, so the 1.5 inset keeps the ring
    // from being cut off at the widget's edge. A side of 12 leaves a 9 by 9 circle.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.12f), 1.6));
    painter.drawEllipse(box);
    painter.setPen(QPen(kInboxHeaderSecondary.toColor(), 1.6, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts in sixteenths of a degree, counter-clockwise from three o'clock. The minus
    // sign therefore makes a growing angle turn clockwise: angle 30 starts at -480, and the arc
    // spans 100 degrees.
    painter.drawArc(box, -angle_ * 16, 100 * 16);
}

void InboxSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The id doubles as the running flag, so a repeated show event cannot start a second timer and
    // double the speed.
    if (!timer_)
        timer_ = startTimer(60);
}

void InboxSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (timer_)
        killTimer(timer_);
    // Zero marks the timer as stopped; without it the next show would start none and the arc would
    // stand still.
    timer_ = 0;
}

void InboxSpinner::timerEvent(QTimerEvent*)
{
    // Twelve steps of 30 degrees at 60 ms make a turn in about 0.72 s. The remainder keeps the
    // angle between 0 and 330.
    angle_ = (angle_ + 30) % 360;
    update();
}

// The view is both parent and data source. It must already be able to answer for its search,
// filters and model here, because the constructor ends by calling refresh().
InboxHeader::InboxHeader(InboxView& view)
    : QWidget(&view)
    , view_(view)
{
    setObjectName(QStringLiteral("inbox.header"));
    QFont font = this->font();
    font.setPixelSize(12);
    setFont(font);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 64, 24, 12);
    row->setSpacing(14);

    auto* field = new InboxHeaderFieldBox(this);
    field->setObjectName(QStringLiteral("inbox.searchBox"));
    field->setFixedHeight(int(kInboxHeaderFieldHeight));
    field->setMaximumWidth(int(kInboxHeaderFieldMaximumWidth));
    field->setMinimumWidth(200);
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(10, 0, 10, 0);
    fieldRow->setSpacing(8);
    auto* glass = new QLabel(field);
    glass->setPixmap(SymbolIcons::pixmap(QStringLiteral("magnifyingglass"), kInboxHeaderSecondary.toColor(), 13,
        devicePixelRatioF()));
    fieldRow->addWidget(glass);
    searchField_ = new QLineEdit(field);
    searchField_->setObjectName(QStringLiteral("inbox.search"));
    searchField_->setAccessibleName(QStringLiteral("inbox.search"));
    searchField_->setPlaceholderText(QStringLiteral("Search Waiting Room"));
    searchField_->setFrame(false);
    searchField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    fieldRow->addWidget(searchField_, 1);
    searchSpinner_ = new InboxSpinner(12, field);
    searchSpinner_->setObjectName(QStringLiteral("inbox.searching"));
    fieldRow->addWidget(searchSpinner_);
    clearButton_ = new QuorvelButton(field);
    clearButton_->setObjectName(QStringLiteral("inbox.clearSearch"));
    clearButton_->setStyle(QuorvelIconButtonStyle {QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact,
        QuorvelButtonTone::Automatic});
    clearButton_->setSymbol(QStringLiteral("xmark.circle.fill"));
    clearButton_->setAccessibleName(QStringLiteral("Clear Waiting Room search"));
    fieldRow->addWidget(clearButton_);
    // The field takes the spare width up to its maximum of 280; beyond that the empty stretch
    // grows and keeps the buttons at the right end.
    row->addWidget(field, 1);
    row->addStretch(0);

    savingSpinner_ = new InboxSpinner(16, this);
    savingSpinner_->setObjectName(QStringLiteral("inbox.saving"));
    savingSpinner_->setAccessibleName(QStringLiteral("Saving Waiting Room references"));
    row->addWidget(savingSpinner_);

    filterButton_ = new QuorvelButton(this);
    filterButton_->setObjectName(QStringLiteral("inbox.filter"));
    filterButton_->setStyle(QuorvelIconButtonStyle {QuorvelButtonKind::Ghost, QuorvelButtonSize::Regular,
        QuorvelButtonTone::Automatic});
    filterButton_->setAccessibleName(QStringLiteral("Filter and sort Waiting Room"));
    quorvelHelp(filterButton_, QStringLiteral("Filter and sort Waiting Room"));
    row->addWidget(filterButton_);

    addButton_ = new QuorvelButton(this);
    addButton_->setObjectName(QStringLiteral("inbox.add"));
    addButton_->setStyle(QuorvelIconButtonStyle {QuorvelButtonKind::Ghost, QuorvelButtonSize::Regular,
        QuorvelButtonTone::Automatic});
    addButton_->setSymbol(QStringLiteral("plus"));
    addButton_->setAccessibleName(QStringLiteral("Add to the Waiting Room"));
    quorvelHelp(addButton_, QStringLiteral("Add to the Waiting Room"));
    row->addWidget(addButton_);

    // textEdited fires for the user's typing but not for setText(), so the write in refresh() does
    // not come back as another search.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { view_.setSearch(text); });
    // The field itself is not touched here; it empties when the view announces the change and
    // refresh() runs.
    connect(clearButton_, &QAbstractButton::clicked, this, [this] { view_.setSearch(QString()); });
    connect(filterButton_, &QAbstractButton::clicked, this, [this] {
        filterMenu()->popup(filterButton_->mapToGlobal(QPoint(0, filterButton_->height())));
    });
    connect(addButton_, &QAbstractButton::clicked, this, [this] {
        addMenu()->popup(addButton_->mapToGlobal(QPoint(0, addButton_->height())));
    });
    connect(&view_, &InboxView::changed, this, &InboxHeader::refresh);
    refresh();
}

QString InboxHeader::filterSymbol() const
{
    return view_.kindOrOrderSet() ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                  : QStringLiteral("line.3.horizontal.decrease");
}

void InboxHeader::refresh()
{
    const QString search = view_.search();
    // Setting equal text would still move the cursor to the end and drop the undo history, so text
    // the user has just typed is left alone.
    if (searchField_->text() != search)
        searchField_->setText(search);
    searchSpinner_->setVisible(view_.searching());
    clearButton_->setVisible(!search.isEmpty());
    savingSpinner_->setVisible(view_.model().pending() >= 1);
    const bool filtered = view_.kindOrOrderSet();
    const QColor colour = filtered ? QuorvelStyle::accent.resolve(QuorvelStyle::appearanceOf(this)).toColor()
                                   : kInboxHeaderSecondary.toColor();
    const QString symbol = filterSymbol();
    // The painter runs long after this call returns, so it holds copies of the symbol and colour.
    // It ignores the colour the button offers, and takes the pixel ratio from the device being
    // painted to stay sharp on each screen.
    filterButton_->setLabelPainter(
        [symbol, colour](QPainter& painter, const QRectF& rect, const QColor&) {
            const QPixmap pixmap = SymbolIcons::pixmap(symbol, colour, rect.height(), painter.device()->devicePixelRatioF());
            painter.drawPixmap(rect.topLeft(), pixmap);
        },
        QSizeF(16, 16));
    filterButton_->setProperty("symbolName", symbol);
    filterButton_->setProperty("symbolColour", colour);
}

QMenu* InboxHeader::filterMenu()
{
    QMenu* menu = inboxHeaderMenu(filterMenu_, this);
    menu->setObjectName(QStringLiteral("inbox.filterMenu"));
    QAction* suggestions = menu->addAction(QStringLiteral("Has Suggestions"));
    suggestions->setCheckable(true);
    suggestions->setChecked(view_.onlySuggestions());
    // Connected only after the check mark is set: setChecked() emits toggled, which would
    // otherwise call back into the view while the menu is being built.
    connect(suggestions, &QAction::toggled, this, [this](bool on) { view_.setOnlySuggestions(on); });

    QMenu* kinds = menu->addMenu(QStringLiteral("Kind"));
    auto* kindGroup = new QActionGroup(kinds);
    // The leading empty string is the "All kinds" entry; choosing it passes an empty kind to the
    // view.
    QStringList values {QString()};
    values.append(InboxItems::kindMenuWords());
    for (const QString& value : values) {
        QAction* entry = kinds->addAction(value.isEmpty() ? QStringLiteral("All kinds") : InboxItems::capitalised(value));
        entry->setCheckable(true);
        entry->setChecked(view_.kind() == value);
        kindGroup->addAction(entry);
        // triggered comes from a user's choice and not from setChecked(), so filling the menu
        // changes nothing in the view. The action group is exclusive, so checking one entry
        // unchecks the others.
        connect(entry, &QAction::triggered, this, [this, value] { view_.setKind(value); });
    }

    QMenu* sort = menu->addMenu(QStringLiteral("Sort"));
    auto* sortGroup = new QActionGroup(sort);
    for (const bool oldest : {false, true}) {
        QAction* entry = sort->addAction(oldest ? QStringLiteral("Oldest first") : QStringLiteral("Newest first"));
        entry->setCheckable(true);
        entry->setChecked(view_.oldestFirst() == oldest);
        sortGroup->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, oldest] { view_.setOldestFirst(oldest); });
    }

    // Offered as soon as one of the three settings differs from its default, for example oldest
    // first with no kind chosen.
    if (!view_.kind().isEmpty() || view_.oldestFirst() || view_.onlySuggestions()) {
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Reset Filters")), &QAction::triggered, this,
            [this] { view_.resetFilters(); });
    }
    return menu;
}

QMenu* InboxHeader::addMenu()
{
    QMenu* menu = inboxHeaderMenu(addMenu_, this);
    menu->setObjectName(QStringLiteral("inbox.addMenu"));
    connect(menu->addAction(QStringLiteral("Paste")), &QAction::triggered, this, [this] { view_.paste(); });
    connect(menu->addAction(QStringLiteral("Import Files…")), &QAction::triggered, this,
        [this] { view_.importFiles(); });
    connect(menu->addAction(QStringLiteral("Note or Link…")), &QAction::triggered, this,
        [this] { view_.openComposer(); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Export Waiting Room Copy…")), &QAction::triggered, this,
        [this] { view_.exportCopy(); });
    return menu;
}

} // namespace quorvel
