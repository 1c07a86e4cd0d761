/*
 * Draws the dark sidebar: a filter field, the Waiting Room row, project sections with their board
 * rows, and a version line. Inputs, search text, focused project and expanded projects are held as
 * copies, and render rebuilds the whole list from them after a change. A user's action changes the
 * copy first and then emits a signal so the owner can follow, while the setters only store and
 * render. The rest of the application is reached through callbacks in actions_, which may be unset
 * and are tested before use. Dropped data passes through the drop methods to the same callbacks.
 */
#include "ui/workspace/workspace_sidebar.h"
#include "ui/workspace/ai_board_access_menu.h"
#include "ui/workspace/ai_board_markers.h"
#include "ui/controls/quorvel_style.h"

#include "platform/logging.h"
#include "platform/uuid_text.h"
#include "ui/workspace/sidebar_button.h"
#include "ui/controls/symbol_icons.h"
#include "workspace/workspace_folder.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The sidebar is drawn dark whatever the system appearance.
const QColor sidebarAccent(0x5B, 0x8C, 0xFF);
// The base for several backgrounds: at full strength behind the selected Waiting Room, and at
// alpha 0.72, 0.36, 0.25 and 0.55 for a selected board, a filter match, the focused project and
// the filter field.
const QColor selection(0x3A, 0x42, 0x55);
const QColor primaryText(0xEC, 0xEC, 0xF0);
const QColor secondaryText(0xA3, 0xA6, 0xB0);
const QColor tertiaryText(0x73, 0x77, 0x82);
const QColor warning(0xFF, 0x9F, 0x0A);

// The colour goes into the palette's WindowText role, which QLabel uses for its text. The other
// roles and the rest of the font stay as they were.
void styleLabel(QLabel* label, int pointSize, const QColor& colour, QFont::Weight weight = QFont::Normal)
{
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QLabel* makeLabel(const QString& text, int pointSize, const QColor& colour, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(text);
    // Names and messages are shown as they are, never read as markup.
    label->setTextFormat(Qt::PlainText);
    styleLabel(label, pointSize, colour, weight);
    return label;
}

// The symbol's name becomes part of the object name, so a chevron can be told from a folder by
// lookup. The fixed size keeps the layout from stretching the icon.
QLabel* makeSymbol(const QString& symbol, const QColor& colour, int size)
{
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("symbol:") + symbol);
    label->setPixmap(SymbolIcons::icon(symbol, colour, size).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// The name serves as tooltip and as accessible name, since the button has no text. It takes no
// focus, so a click leaves the keyboard where it was, for example in the filter field.
QToolButton* makeIconButton(const QString& symbol, const QColor& colour, const QString& name)
{
    auto* button = new QToolButton;
    button->setIcon(SymbolIcons::icon(symbol, colour, 14));
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Adds drop handling to a widget: it takes drops of what `accepts` approves
// and hands them to `drop`, which says whether it took them.
template <typename Base>
class Droppable : public Base {
public:
    std::function<bool(const QMimeData&)> accepts;
    std::function<bool(const QMimeData&)> drop;
    // Takes only drags started in this process: their payload names items
    // of this application, which another program must not be able to do.
    bool ownDragsOnly = false;

    template <typename... Args>
    explicit Droppable(Args&&... args)
        : Base(std::forward<Args>(args)...)
    {
        this->setAcceptDrops(true);
    }

protected:
    // Entering and moving get the same answer, because Qt asks again while the drag moves and the
    // last answer decides whether a drop is possible.
    void dragEnterEvent(QDragEnterEvent* event) override { answerDrag(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { answerDrag(event); }

    void dropEvent(QDropEvent* event) override
    {
        // Qt gives a source widget only for drags that began in this application. The test is
        // repeated at the drop, so the rule does not depend on the earlier answers alone.
        if (ownDragsOnly && !event->source()) {
            event->ignore();
            return;
        }
        // An unset or refusing callback ends in ignore, so the drag's source learns that nothing
        // was taken.
        if (drop && drop(*event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }

private:
    void answerDrag(QDropEvent* event)
    {
        if (ownDragsOnly && !event->source())
            event->ignore();
        else if (accepts && accepts(*event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
};

using DropArea = Droppable<QWidget>;
// A button-like row that also takes drops.
using DropButton = Droppable<SidebarButton>;

// The rounded background behind the filter field and the error banner.
class RoundedPanel : public QWidget {
public:
    QColor fill;
    QColor outline = Qt::transparent;
    double radius = 8;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A one-pixel pen is centred on the path, so the path is moved in by half a pixel: on a
        // panel 100 wide it runs from 0.5 to 99.5, and the outline stays inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter.fillPath(path, fill);
        if (outline.alpha() > 0) {
            painter.setPen(QPen(outline, 1));
            painter.drawPath(path);
        }
    }
};

// A one-line label that shortens its text to fit (in the middle, or at the
// end), so a long name never pushes the row's other controls out of sight.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text, Qt::TextElideMode mode = Qt::ElideMiddle)
        : full_(text)
        , mode_(mode)
    {
        setTextFormat(Qt::PlainText);
        setText(text);
        setMinimumWidth(0);
        // With an ignored width hint the layout may make the label narrower than its text. A
        // normal policy would ask for the full name's width and push the other controls aside.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Shortens from full_, never from the text on display; otherwise a label that had been
        // narrow once could not show the whole name again after growing.
        setText(fontMetrics().elidedText(full_, mode_, width()));
    }

private:
    QString full_;
    Qt::TextElideMode mode_;
};

// A tooltip takes text that looks like markup for rich text; a name given
// as rich text with its markup escaped always shows exactly as typed.
QString verbatimToolTip(const QString& text)
{
    return QStringLiteral("<span>") + text.toHtmlEscaped() + QStringLiteral("</span>");
}

// Files usually come as URLs and copied content as an image or text. The two video types let in
// video data that comes with none of these.
bool inboxAccepts(const QMimeData& data)
{
    return data.hasUrls() || data.hasImage() || data.hasText() || data.hasFormat(QStringLiteral("video/mp4"))
        || data.hasFormat(QStringLiteral("video/quicktime"));
}

} // namespace

WorkspaceSidebar::WorkspaceSidebar(WorkspaceSidebarActions actions, const QString& versionLabel,
    const std::optional<QString>& build, QWidget* parent)
    : QWidget(parent)
    , actions_(std::move(actions))
    , versionLabel_(versionLabel)
    , build_(build)
{
    // The filter, the list area and the version line are built once here; only the content of
    // listLayout_ is rebuilt later. The start width of 264 lies within the limits of 220 and 340.
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(220);
    setMaximumWidth(340);
    resize(264, 600);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x1E, 0x20, 0x26));
    palette.setColor(QPalette::WindowText, primaryText);
    palette.setColor(QPalette::Text, primaryText);
    // A clear Base lets the rounded panel show through the line edit, which would otherwise paint
    // its own rectangle over it.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, tertiaryText);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Filter field.
    auto* filterPanel = new RoundedPanel;
    filterPanel->fill = QuorvelStyle::withAlpha(selection, 0.55);
    filterPanel->setFixedHeight(30);
    auto* filterRow = new QHBoxLayout(filterPanel);
    filterRow->setContentsMargins(11, 0, 11, 0);
    filterRow->setSpacing(8);
    filterRow->addWidget(makeSymbol(QStringLiteral("line.3.horizontal.decrease"), tertiaryText, 12));
    filter_ = new QLineEdit;
    filter_->setFrame(false);
    filter_->setPlaceholderText(QStringLiteral("Filter projects & boards"));
    filter_->setAccessibleName(QStringLiteral("Filter projects and boards"));
    QFont filterFont = filter_->font();
    filterFont.setPointSize(13);
    filter_->setFont(filterFont);
    filterRow->addWidget(filter_, 1);
    clearButton_ = makeIconButton(QStringLiteral("xmark.circle.fill"), tertiaryText, QStringLiteral("Clear filter"));
    // Drops the tooltip that makeIconButton set; the accessible name stays.
    clearButton_->setToolTip(QString());
    clearButton_->setVisible(false);
    filterRow->addWidget(clearButton_);
    // textEdited fires only for the user's typing, not for setText, so render can write into the
    // field without coming back here.
    connect(filter_, &QLineEdit::textEdited, this, [this](const QString& text) {
        searchText_ = text;
        Q_EMIT searchTextChanged(text);
        render();
    });
    connect(filter_, &QLineEdit::returnPressed, this, [this] {
        // The match is taken as a copy before anything changes. It depends on the search text, so
        // it has to be found before the text is cleared.
        const auto match = highlightedMatch();
        if (!match)
            return;
        clickBoard(*match);
        // The board is found and open: the whole tree shows again.
        searchText_.clear();
        Q_EMIT searchTextChanged(searchText_);
        render();
    });
    // Acts on the press, as the sidebar's rows do, and not on the completed click.
    connect(clearButton_, &QToolButton::pressed, this, [this] {
        searchText_.clear();
        Q_EMIT searchTextChanged(searchText_);
        render();
    });
    // The outline shows while the field has keyboard focus; focus moving
    // between other widgets leaves the field as it is drawn.
    connect(qApp, &QApplication::focusChanged, filterPanel, [filter = filter_, filterPanel](QWidget*, QWidget* now) {
        const QColor outline = now == filter ? QuorvelStyle::withAlpha(sidebarAccent, 0.4) : QColor(Qt::transparent);
        if (outline == filterPanel->outline)
            return;
        filterPanel->outline = outline;
        filterPanel->update();
    });
    auto* filterHolder = new QWidget;
    auto* filterMargins = new QVBoxLayout(filterHolder);
    filterMargins->setContentsMargins(10, 22, 10, 4);
    filterMargins->addWidget(filterPanel);
    column->addWidget(filterHolder);

    // Scrolling list.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sidebar.list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both bars are hidden; the list still scrolls with the wheel.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    listContent_ = new QWidget;
    listContent_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(10, 6, 10, 6);
    listLayout_->setSpacing(4);
    scroll->setWidget(listContent_);
    column->addWidget(scroll, 1);

    // Version label.
    auto* version = makeLabel(versionText(), 11, tertiaryText);
    version->setObjectName(QStringLiteral("sidebar.version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version->setContentsMargins(22, 8, 22, 8);
    column->addWidget(version);

    // Gives the list its first content from the default inputs; it needs the filter field, the
    // clear button and the list layout to exist.
    render();
}

WorkspaceSidebar::~WorkspaceSidebar() = default;

// Puts the footer above the version line, which has to remain the last item: with filter, list and
// version the count is 3, so the footer goes to index 2. The cast relies on the constructor having
// installed a QVBoxLayout. The sidebar becomes the footer's parent and owns it.
void WorkspaceSidebar::setFooter(QWidget* footer)
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    footer->setParent(this);
    column->insertWidget(column->count() - 1, footer);
}

// Label 1.2 with build 34 reads "Quorvel 1.2 (build 34)"; without a build the bracket is left out.
QString WorkspaceSidebar::versionText() const
{
    QString text = QStringLiteral("Quorvel ") + versionLabel_;
    if (build_)
        text += QStringLiteral(" (build ") + *build_ + u')';
    return text;
}

// MARK: bindings

void WorkspaceSidebar::setInputs(const WorkspaceSidebarInputs& inputs)
{
    inputs_ = inputs;
    render();
}

// For changes that come from the owner, so it emits no searchTextChanged, which would send the
// owner its own value back.
void WorkspaceSidebar::setSearchText(const QString& text)
{
    searchText_ = text;
    if (filter_->text() != text)
        filter_->setText(text);
    render();
}

void WorkspaceSidebar::setFocusedProjectID(const std::optional<QUuid>& id)
{
    focusedProjectID_ = id;
    render();
}

void WorkspaceSidebar::setExpandedProjects(const QSet<QUuid>& ids)
{
    expandedProjects_ = ids;
    render();
}

// A request rather than a lasting state: true moves the focus once, then the signal resets the
// owner's flag so that it can be raised again. False does nothing.
void WorkspaceSidebar::setFocusSearch(bool focus)
{
    if (!focus)
        return;
    filter_->setFocus(Qt::ShortcutFocusReason);
    Q_EMIT focusSearchChanged(false);
}

// MARK: clicks

void WorkspaceSidebar::signpost(const char* name) const
{
    qCDebug(lcPointsOfInterest, "UIAction %s", name);
}

// Focuses the project and flips its expansion in one step: an open project closes, a closed one
// opens. It runs on the press, so a double click flips the project once before the rename action
// follows.
void WorkspaceSidebar::clickProject(const ProjectInfo& project)
{
    signpost("ProjectToggle");
    focusedProjectID_ = project.id;
    Q_EMIT focusedProjectIDChanged(project.id);
    if (expandedProjects_.contains(project.id))
        expandedProjects_.remove(project.id);
    else
        expandedProjects_.insert(project.id);
    Q_EMIT expandedProjectsChanged(expandedProjects_);
    render();
}

// A board without a project reports a null id as the focused project, because the signal carries a
// plain QUuid.
void WorkspaceSidebar::clickBoard(const BoardInfo& board)
{
    signpost("OpenBoard");
    focusedProjectID_ = board.projectID;
    Q_EMIT focusedProjectIDChanged(board.projectID.value_or(QUuid()));
    // The new focus is drawn before the callback, which may take a while. The board reference can
    // point into the clicked row's own lambda; it stays valid because render only schedules old
    // rows for deletion.
    render();
    if (actions_.onOpenBoard)
        actions_.onOpenBoard(board);
}

// The inbox keeps its name. For another board the first click of the pair has already opened it
// through clickBoard.
void WorkspaceSidebar::doubleClickBoard(const BoardInfo& board)
{
    if (!board.isInbox && actions_.onRenameBoard)
        actions_.onRenameBoard(board);
}

// MARK: drag and drop

QMimeData* WorkspaceSidebar::boardDragData(const BoardInfo& board)
{
    auto* data = new QMimeData;
    data->setText(uuidText(board.id));
    return data;
}

// Looks the id up in the current inputs and moves the board found, so text that is no id, or names
// a board not listed under a project, is refused with false.
bool WorkspaceSidebar::dropOnProject(const ProjectInfo& project, const QMimeData& data)
{
    if (!data.hasText())
        return false;
    // Only the first line counts, without surrounding blanks, so an id followed by a line break
    // and more text still parses.
    const QString first = data.text().section(u'\n', 0, 0).trimmed();
    const std::optional<QUuid> id = parseUuid(first);
    if (!id)
        return false;
    for (const ProjectInfo& candidate : inputs_.projects) {
        for (const BoardInfo& board : candidate.boards) {
            if (board.id == *id) {
                if (actions_.onMoveBoard)
                    actions_.onMoveBoard(board, project.id);
                // Ends the search at the first board with this id, which also leaves both loops
                // before later code could meet a list changed by the callback.
                return true;
            }
        }
    }
    return false;
}

// The callback's own answer is passed back, so the drop counts as accepted only if the items were
// really taken.
bool WorkspaceSidebar::dropOnBoard(const BoardInfo& board, const QMimeData& data)
{
    if (!data.hasFormat(QString::fromLatin1(inboxReferencesType)) || !actions_.fileInboxItems)
        return false;
    return actions_.fileInboxItems(data, board);
}

// The data is handed over during the drop, while the event still owns it; a callback that works
// later has to copy what it needs.
bool WorkspaceSidebar::dropOnInbox(const QMimeData& data)
{
    if (data.formats().isEmpty() || !inboxAccepts(data) || !actions_.captureIntoInbox)
        return false;
    actions_.captureIntoInbox(data);
    // Taken at once: the capture reports its own outcome later.
    return true;
}

// MARK: rendering

void WorkspaceSidebar::render()
{
    clearButton_->setVisible(!searchText_.isEmpty());
    // Writes only when the text differs. While the user types, the two are equal, and setting the
    // text again would move the cursor to the end in the middle of a word.
    if (filter_->text() != searchText_)
        filter_->setText(searchText_);

    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        // deleteLater waits for the event loop, because the row may be the one whose mouse handler
        // called render; deleting it now would pull the object from under that handler. The layout
        // item is no widget and goes at once.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // Old rows may still be under the mouse until deleted; hide them now.
    for (QWidget* child : listContent_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->hide();

    // An error message wins over a missing library address, so the banner appears even when both
    // hold, and no project rows are built in either case.
    if (inputs_.errorMessage) {
        listLayout_->addWidget(makeErrorBanner());
    } else if (inputs_.workspaceURL.isEmpty()) {
        auto* text = makeLabel(QStringLiteral("Your project library is unavailable."), 12, secondaryText);
        text->setObjectName(QStringLiteral("sidebar.unavailable"));
        listLayout_->addWidget(text);
    } else {
        listLayout_->addWidget(makeInboxRow());
        listLayout_->addSpacing(10);
        listLayout_->addWidget(makeProjectsHeader());
        const QList<ProjectInfo> matching = matchingProjects();
        if (matching.isEmpty()) {
            // One empty list, two meanings: a search without result, or no project at all.
            auto* text = makeLabel(isSearching() ? QStringLiteral("No projects or boards match")
                                                 : QStringLiteral("Create a project to organize your boards"),
                12, secondaryText);
            text->setObjectName(QStringLiteral("sidebar.empty"));
            text->setWordWrap(true);
            text->setContentsMargins(24, 0, 0, 0);
            listLayout_->addWidget(text);
        }
        for (const ProjectInfo& project : matching)
            listLayout_->addWidget(makeProjectSection(project));
    }
    listLayout_->addStretch(1);
    // A layout shows the rows it is given one event later: the frame drawn
    // meanwhile would show the list empty, and the rows need one more.
    for (int index = 0; index < listLayout_->count(); ++index) {
        // Spacings and the stretch have no widget, so the test skips them.
        if (QWidget* row = listLayout_->itemAt(index)->widget())
            row->show();
    }
}

QWidget* WorkspaceSidebar::makeErrorBanner()
{
    auto* banner = new RoundedPanel;
    banner->setObjectName(QStringLiteral("sidebar.error"));
    banner->fill = QuorvelStyle::withAlpha(warning, 0.08);
    banner->radius = 10;
    auto* stack = new QVBoxLayout(banner);
    stack->setContentsMargins(11, 11, 11, 11);
    stack->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(makeSymbol(QStringLiteral("exclamationmark.triangle"), warning, 12));
    titleRow->addWidget(makeLabel(QStringLiteral("Project library unavailable"), 12, warning, QFont::DemiBold), 1);
    stack->addLayout(titleRow);

    auto* message = makeLabel(*inputs_.errorMessage, 11, secondaryText);
    message->setObjectName(QStringLiteral("sidebar.error.message"));
    message->setWordWrap(true);
    stack->addWidget(message);

    // The file names and the import button are added only for a duplicate conflict; another error
    // shows its message alone. Just the last part of each path is shown, to keep the lines short.
    if (inputs_.duplicateConflict) {
        const DuplicateConflict& conflict = *inputs_.duplicateConflict;
        auto* files = makeLabel(QStringLiteral("Keep: ") + WorkspaceFolder::lastPathComponent(conflict.originalURL)
                + QStringLiteral("\nImport copy: ") + WorkspaceFolder::lastPathComponent(conflict.copyURL),
            10, secondaryText);
        files->setObjectName(QStringLiteral("sidebar.error.conflict"));
        files->setWordWrap(true);
        stack->addWidget(files);
        auto* button = new QPushButton(QStringLiteral("Import Copy…"));
        button->setObjectName(QStringLiteral("sidebar.error.importCopy"));
        button->setFocusPolicy(Qt::NoFocus);
        // The conflict is not passed along, so the callback has to know which one is meant.
        connect(button, &QPushButton::pressed, this, [this] {
            if (actions_.onResolveDuplicate)
                actions_.onResolveDuplicate();
        });
        auto* buttonRow = new QHBoxLayout;
        buttonRow->addWidget(button);
        buttonRow->addStretch(1);
        stack->addLayout(buttonRow);
    }
    return banner;
}

QWidget* WorkspaceSidebar::makeInboxRow()
{
    auto* row = new DropButton(SidebarButton::Phase::MouseDown);
    row->setObjectName(QStringLiteral("sidebar.inbox"));
    row->setAccessibleName(QStringLiteral("Waiting Room"));
    row->setHighlighted(inputs_.inboxSelected, selection);
    row->action = [this] {
        if (actions_.onOpenInbox)
            actions_.onOpenInbox();
    };
    // The hover answer uses the same content test as dropOnInbox, but not whether a capture
    // callback is set; dropOnInbox checks that at the drop.
    row->accepts = [](const QMimeData& data) { return !data.formats().isEmpty() && inboxAccepts(data); };
    row->drop = [this](const QMimeData& data) { return dropOnInbox(data); };
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(9);
    layout->addWidget(makeSymbol(QStringLiteral("tray.fill"), sidebarAccent, 14));
    layout->addWidget(makeLabel(QStringLiteral("Waiting Room"), 13, primaryText, QFont::DemiBold));
    layout->addStretch(1);
    auto* count = makeLabel(QString::number(inputs_.inboxItemCount), 13, secondaryText);
    count->setObjectName(QStringLiteral("sidebar.inbox.count"));
    layout->addWidget(count);
    // Marks and menu need the inbox board and both AI objects; without one of them the row shows
    // only its name and count.
    if (inputs_.inbox && actions_.aiCoordinator && actions_.aiCenter) {
        // A copy, because the menu may open after setInputs has replaced the inputs.
        const BoardInfo inbox = *inputs_.inbox;
        layout->addWidget(new AIBoardMarkers(inbox, actions_.aiCoordinator, actions_.aiCenter, row));
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row, &QWidget::customContextMenuRequested, this, [this, inbox](const QPoint&) {
            // Tested again when the menu is asked for, as the entry dereferences both.
            if (actions_.aiCoordinator && actions_.aiCenter)
                showMenu({AIBoardAccessMenu::entry(inbox, *actions_.aiCoordinator, *actions_.aiCenter)}, nullptr);
        });
    }
    return row;
}

QWidget* WorkspaceSidebar::makeProjectsHeader()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("sidebar.projectsHeader"));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(7, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(makeSymbol(QStringLiteral("folder"), secondaryText, 11));
    auto* title = makeLabel(QStringLiteral("PROJECTS"), 11, secondaryText, QFont::Bold);
    QFont font = title->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    title->setFont(font);
    title->setFixedHeight(21);
    layout->addWidget(title);
    layout->addStretch(1);
    QToolButton* create = makeIconButton(QStringLiteral("plus"), secondaryText, QStringLiteral("Create Project"));
    connect(create, &QToolButton::pressed, this, [this] {
        if (actions_.onCreateProject)
            actions_.onCreateProject();
    });
    layout->addWidget(create);
    // Free space at the right, so the plus stands nearer to those of the project rows, which have
    // an options button after theirs.
    layout->addSpacing(28);
    return header;
}

// The section wraps the header and its board rows, so a board can be dropped anywhere on the
// project, not just on its name. The lambdas hold their own copy of the project, because inputs_
// can be replaced while the row lives.
QWidget* WorkspaceSidebar::makeProjectSection(const ProjectInfo& project)
{
    auto* section = new DropArea;
    section->setObjectName(QStringLiteral("sidebar.project:") + uuidText(project.id));
    // Any text looks acceptable while hovering; whether it names a board is settled by
    // dropOnProject at the drop.
    section->accepts = [](const QMimeData& data) { return data.hasText(); };
    section->drop = [this, project](const QMimeData& data) { return dropOnProject(project, data); };
    section->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(section, &QWidget::customContextMenuRequested, this,
        [this, project](const QPoint&) { showMenu(projectContextMenuEntries(project), nullptr); });
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The header has no action and only draws the highlight behind the whole line. The toggle
    // inside it takes the clicks, so the two buttons at the right do not expand the project.
    auto* header = new SidebarButton(SidebarButton::Phase::MouseDown);
    header->setObjectName(QStringLiteral("sidebar.project.header"));
    // Without a focused project the optional is empty and equals no id, so no header is
    // highlighted.
    header->setHighlighted(focusedProjectID_ == project.id, QuorvelStyle::withAlpha(selection, 0.25));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(2);

    auto* toggle = new SidebarButton(SidebarButton::Phase::MouseDown);
    toggle->setObjectName(QStringLiteral("sidebar.project.toggle"));
    // Counts project.boards, not the rows below, which come from listedBoards, so the two numbers
    // can differ.
    const QString count = QString::number(project.boards.size());
    toggle->setAccessibleName(project.name + QStringLiteral(", ") + count + QStringLiteral(" boards"));
    toggle->setMinimumHeight(32);
    toggle->action = [this, project] { clickProject(project); };
    toggle->doubleAction = [this, project] {
        if (actions_.onRenameProject)
            actions_.onRenameProject(project);
    };
    auto* label = new QHBoxLayout(toggle);
    label->setContentsMargins(7, 0, 7, 0);
    label->setSpacing(7);
    const bool expanded = isExpanded(project);
    auto* chevron = makeSymbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), tertiaryText, 10);
    label->addWidget(chevron);
    label->addWidget(makeSymbol(QStringLiteral("folder.fill"), QuorvelStyle::withAlpha(sidebarAccent, 0.83), 12));
    auto* name = new ElidedLabel(project.name, Qt::ElideRight);
    styleLabel(name, 13, primaryText, QFont::DemiBold);
    name->setObjectName(QStringLiteral("sidebar.project.name"));
    name->setToolTip(verbatimToolTip(project.name));
    label->addWidget(name, 1);
    auto* countLabel = makeLabel(count, 10, tertiaryText, QFont::Medium);
    countLabel->setObjectName(QStringLiteral("sidebar.project.count"));
    label->addWidget(countLabel);
    headerRow->addWidget(toggle, 1);

    QToolButton* newBoard = makeIconButton(QStringLiteral("plus"), sidebarAccent, QStringLiteral("New Board in ") + project.name);
    connect(newBoard, &QToolButton::pressed, this, [this, project] {
        if (actions_.onCreateBoard)
            actions_.onCreateBoard(project.id);
    });
    headerRow->addWidget(newBoard);
    QToolButton* options = makeIconButton(QStringLiteral("ellipsis"), tertiaryText, QStringLiteral("Project Options"));
    // The button is passed along as the menu's anchor; the context menu of the section passes
    // none.
    connect(options, &QToolButton::pressed, this, [this, project, options] {
        signpost("ProjectMenuRequested");
        showMenu(projectMenuEntries(project), options);
    });
    headerRow->addWidget(options);
    stack->addWidget(header);

    // Which boards get a row is decided by listedBoards; this loop keeps its order.
    for (const BoardInfo& board : listedBoards(project))
        stack->addWidget(makeBoardRow(board));
    return section;
}

// Builds one board line with its clicks, drag, drops and menu. It acts on the release, unlike the
// project toggle, because a press may also be the start of a drag.
QWidget* WorkspaceSidebar::makeBoardRow(const BoardInfo& board)
{
    const bool selected = inputs_.selectedBoardID == board.id;
    const std::optional<BoardInfo> match = highlightedMatch();
    // Selection comes before the match: a board that is both is drawn and described as selected,
    // so a match mark shows only on a board that is not open.
    const bool matchHighlighted = !selected && match && match->id == board.id;
    auto* row = new DropButton(SidebarButton::Phase::MouseUp);
    row->setObjectName(QStringLiteral("sidebar.board:") + uuidText(board.id));
    row->setAccessibleName(board.title);
    row->setAccessibleDescription(selected ? QStringLiteral("selected")
                                           : matchHighlighted ? QStringLiteral("highlighted match") : QString());
    row->setMinimumHeight(32);
    // The strength is 0.72 for the selected board and 0.36 for a match. A row that is neither gets
    // 0.36 as well, but its highlight is off and nothing is painted.
    row->setHighlighted(selected || matchHighlighted, QuorvelStyle::withAlpha(selection, selected ? 0.72 : 0.36));
    row->action = [this, board] { clickBoard(board); };
    row->doubleAction = [this, board] { doubleClickBoard(board); };
    row->dragAction = [row, board] {
        // The row is the drag's source, which is how a drop target can tell that the drag began in
        // this application. The drag takes over the data object, and exec returns only after the
        // drop or a cancel.
        auto* drag = new QDrag(row);
        drag->setMimeData(boardDragData(board));
        drag->exec(Qt::MoveAction);
    };
    // Takes inbox items only. A dragged board carries plain text, so the row refuses it and leaves
    // it to the project section around it.
    row->accepts = [](const QMimeData& data) { return data.hasFormat(QString::fromLatin1(inboxReferencesType)); };
    row->drop = [this, board](const QMimeData& data) { return dropOnBoard(board, data); };
    row->ownDragsOnly = true;
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(row, &QWidget::customContextMenuRequested, this,
        [this, board](const QPoint&) { showMenu(boardMenuEntries(board), nullptr); });

    auto* layout = new QHBoxLayout(row);
    // The 16 added at the left indents the board under its project's name.
    layout->setContentsMargins(9 + 16, 0, 9, 0);
    layout->setSpacing(4);
    layout->addWidget(makeSymbol(QStringLiteral("rectangle.on.rectangle"), selected ? sidebarAccent : QuorvelStyle::withAlpha(secondaryText, 0.85), 11));
    auto* title = new ElidedLabel(board.title);
    // The weight is set before the layout gives the label its width, so the text is shortened by
    // the metrics of the font it is drawn with.
    styleLabel(title, 13, primaryText, selected ? QFont::DemiBold : QFont::Medium);
    title->setObjectName(QStringLiteral("sidebar.board.title"));
    title->setToolTip(verbatimToolTip(board.title));
    layout->addWidget(title, 1);
    // Needs both AI objects; otherwise the title takes the whole width up to the margin.
    if (actions_.aiCoordinator && actions_.aiCenter)
        layout->addWidget(new AIBoardMarkers(board, actions_.aiCoordinator, actions_.aiCenter, row));
    return row;
}

} // namespace quorvel
