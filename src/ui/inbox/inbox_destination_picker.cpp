/*
 * Fills a sheet with the workspace's boards and a small creation form, and turns either one into a
 * call of onChoose_ with a board and the copy flag. A click on a listed board goes straight
 * through choose(), while create() runs one or two asynchronous store calls that end in
 * finishCreation() or fail(). The widgets mirror a few members (copy_, projectID_, error_,
 * creating_), so code that changes one of them calls refreshState() to bring titles, visibility
 * and enabled states into line. creating_ holds off other choices while a creation runs, and
 * cancelled_, once set, is not cleared again.
 */
#include "ui/inbox/inbox_destination_picker.h"

#include "inbox/inbox_destination_filter.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_button_style.h"
#include "ui/controls/symbol_icons.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

namespace quorvel {

namespace {

// These three are in logical pixels and are used by the label painter of the board rows.
constexpr double kPickerIconSide = 14;
constexpr double kPickerLabelInset = 10;
constexpr double kPickerIconGap = 7;

// Waits for a workspace operation on the main thread; its failure arrives
// as the text the user reads.
template <typename T, typename Done, typename Failed>
void inboxPickerAwait(QObject* context, QFuture<T> future, Done done, Failed failed)
{
    // The watcher is a child of the context, so when the sheet is destroyed the watcher goes too,
    // and neither callback can run on a dead object.
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done, failed]() mutable {
        // Deleted later rather than at once, because this lambda is running inside the watcher's
        // own signal.
        watcher->deleteLater();
        QFuture<T> settled = watcher->future();
        std::optional<T> value;
        try {
            // The future has already finished, so this does not block; it is here to rethrow an
            // exception stored in it. It must come before the test below: Qt also marks a future
            // that failed with an exception as cancelled, and the user would then read the general
            // text instead of the real reason.
            settled.waitForFinished();
            if (settled.isCanceled() || settled.resultCount() < 1)
                throw std::runtime_error("The operation was cancelled.");
            // The result is copied out inside the try block, so an exception thrown while reading
            // it also ends in failed().
            value.emplace(settled.result());
        } catch (...) {
            failed(errorMessage(std::current_exception()));
            return;
        }
        // Called outside the try block, so an exception thrown by the callback itself is not
        // reported as a failure of the operation.
        done(*value);
    });
    // The future is set after the signal is connected. With the opposite order, a future that is
    // already finished could announce it before anyone listens.
    watcher->setFuture(future);
}

QFont inboxPickerCaptionFont(const QWidget* widget)
{
    QFont font = widget->font();
    // A pixel size replaces whatever size the widget's font had, in points or pixels, while family
    // and weight stay as inherited.
    font.setPixelSize(11);
    return font;
}

QLabel* inboxPickerCaption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Project names pass through here as headers, so a name that contains markup is shown as typed
    // and not rendered.
    label->setTextFormat(Qt::PlainText);
    label->setFont(inboxPickerCaptionFont(parent));
    label->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.55);"));
    return label;
}

QuorvelButton* inboxPickerButton(const QString& text, QuorvelButtonKind kind, QWidget* parent)
{
    auto* button = new QuorvelButton(parent);
    button->setStyle(QuorvelButtonStyle { kind, QuorvelButtonSize::Regular, QuorvelButtonTone::Automatic });
    button->setText(text);
    return button;
}

// A board of the list: the stacked-squares symbol and the title, across the
// whole width, in the secondary style.
QuorvelButton* inboxPickerBoardButton(const BoardInfo& board, QWidget* parent)
{
    auto* button = new QuorvelButton(parent);
    QuorvelButtonBody body = QuorvelButtonStyle { QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular, QuorvelButtonTone::Automatic }.body();
    // The body starts as the regular secondary style and differs from it in the layout alone.
    body.layout = QuorvelButtonLayout::Row;
    button->setBody(body);
    // The painter below draws the title itself, but the text is still set because listedTexts()
    // reads it back from the button.
    button->setText(board.title);
    button->setAccessibleName(board.title);
    // The painter runs long after this function has returned, so it captures its own copies of
    // title and font instead of the board reference.
    const QString title = board.title;
    const QFont font = body.font();
    button->setLabelPainter([title, font](QPainter& painter, const QRectF& rect, const QColor& colour) {
        // The symbol is requested at the pixel density of the device being painted, which keeps it
        // sharp on scaled screens; without a device the ratio falls back to 1.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QRectF icon(rect.left() + kPickerLabelInset, rect.center().y() - kPickerIconSide / 2, kPickerIconSide, kPickerIconSide);
        const QPixmap symbol = SymbolIcons::pixmap(QStringLiteral("square.stack"), colour, kPickerIconSide, dpr);
        painter.drawPixmap(icon, symbol, QRectF(symbol.rect()));
        painter.setFont(font);
        painter.setPen(colour);
        // The text takes what is left after the icon, the gap and an inset at both ends. In a rect
        // 200 wide starting at 0, the icon covers 10 to 24, the text starts at 31 and is 200 - 24
        // - 7 - 10 = 159 wide.
        const QRectF text(icon.right() + kPickerIconGap, rect.top(), rect.right() - icon.right() - kPickerIconGap - kPickerLabelInset, rect.height());
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(font).elidedText(title, Qt::ElideRight, text.width()));
    }, QSizeF(0, QFontMetricsF(font).height()));
    button->setFixedHeight(int(QuorvelButtonMetrics::of(QuorvelButtonSize::Regular).textMinimumHeight));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

} // namespace

// The store is held through a QPointer, which turns null when the store is destroyed; the methods
// that use it later test for that first. The constructor itself relies on the reference being
// valid.
InboxDestinationPicker::InboxDestinationPicker(WorkspaceStore& workspace, bool copy, Choose onChoose, QWidget* parent)
    : QDialog(parent)
    , workspace_(&workspace)
    , onChoose_(std::move(onChoose))
    , copy_(copy)
{
    setObjectName(QStringLiteral("inbox.destinationPicker"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    const QList<ProjectInfo> projects = workspace.projects();
    // The first project is preselected. With no projects projectID_ stays empty, which stands for
    // "New project…" throughout this class and makes the field for the new name visible.
    if (!projects.isEmpty())
        projectID_ = projects.first().id;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kRowSpacing);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("inbox.picker.title"));
    QFont headline = title_->font();
    headline.setPixelSize(13);
    headline.setWeight(QFont::DemiBold);
    title_->setFont(headline);
    column->addWidget(title_);

    searchField_ = new QLineEdit(this);
    searchField_->setObjectName(QStringLiteral("inbox.picker.search"));
    searchField_->setPlaceholderText(QStringLiteral("Find a board"));
    searchField_->setAccessibleName(QStringLiteral("Find a board"));
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        search_ = text;
        rebuildList();
    });
    column->addWidget(searchField_);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("inbox.picker.list"));
    scroll->setFixedHeight(kListHeight);
    // The content widget follows the width of the viewport, so the expanding board buttons fill
    // the row; with the horizontal bar off, wider content could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listContent_ = new QWidget(scroll);
    listColumn_ = new QVBoxLayout(listContent_);
    listColumn_->setContentsMargins(0, 0, 0, 0);
    listColumn_->setSpacing(kListSpacing);
    // Keeps a short list packed at the top instead of spreading its rows over the fixed height.
    listColumn_->setAlignment(Qt::AlignTop);
    scroll->setWidget(listContent_);
    column->addWidget(scroll);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.12);"));
    column->addWidget(divider);

    column->addWidget(inboxPickerCaption(QStringLiteral("Or create a board"), this));

    boardName_ = new QLineEdit(this);
    boardName_->setObjectName(QStringLiteral("inbox.picker.boardName"));
    boardName_->setPlaceholderText(QStringLiteral("Board name"));
    boardName_->setAccessibleName(QStringLiteral("Board name"));
    connect(boardName_, &QLineEdit::textChanged, this, &InboxDestinationPicker::refreshState);
    column->addWidget(boardName_);

    auto* projectRow = new QHBoxLayout;
    auto* projectLabel = new QLabel(QStringLiteral("Project"), this);
    projectPicker_ = new QComboBox(this);
    projectPicker_->setObjectName(QStringLiteral("inbox.picker.project"));
    projectPicker_->setAccessibleName(QStringLiteral("Project"));
    projectLabel->setBuddy(projectPicker_);
    // The activated signal comes from the user's choice only, not from setCurrentIndex(), so the
    // selection can be updated in code without coming back through this handler. The "New
    // project…" entry carries no data, so its invalid QVariant becomes an empty id.
    connect(projectPicker_, &QComboBox::activated, this, [this](int index) {
        const QVariant value = projectPicker_->itemData(index);
        setProjectID(value.isValid() ? std::optional(value.toUuid()) : std::nullopt);
    });
    projectRow->addWidget(projectLabel);
    projectRow->addWidget(projectPicker_, 1);
    column->addLayout(projectRow);

    newProject_ = new QLineEdit(this);
    newProject_->setObjectName(QStringLiteral("inbox.picker.newProject"));
    newProject_->setPlaceholderText(QStringLiteral("New project name"));
    newProject_->setAccessibleName(QStringLiteral("New project name"));
    connect(newProject_, &QLineEdit::textChanged, this, &InboxDestinationPicker::refreshState);
    column->addWidget(newProject_);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("inbox.picker.error"));
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setWordWrap(true);
    errorLabel_->setFont(inboxPickerCaptionFont(this));
    errorLabel_->setStyleSheet(QStringLiteral("color: rgb(215, 0, 21);"));
    column->addWidget(errorLabel_);

    auto* actions = new QHBoxLayout;
    copyToggle_ = new QCheckBox(QStringLiteral("Keep originals in the Waiting Room"), this);
    copyToggle_->setObjectName(QStringLiteral("inbox.picker.copy"));
    copyToggle_->setFont(inboxPickerCaptionFont(this));
    // Set before the signal is connected. A toggle would run setCopy() and then refreshState(),
    // which writes to create_, and that button does not exist yet.
    copyToggle_->setChecked(copy_);
    connect(copyToggle_, &QCheckBox::toggled, this, &InboxDestinationPicker::setCopy);
    actions->addWidget(copyToggle_, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    cancel_ = inboxPickerButton(QStringLiteral("Cancel"), QuorvelButtonKind::Secondary, this);
    cancel_->setObjectName(QStringLiteral("inbox.picker.cancel"));
    connect(cancel_, &QAbstractButton::clicked, this, &InboxDestinationPicker::reject);
    actions->addWidget(cancel_, 0, Qt::AlignVCenter);
    // Created without text, because refreshState() supplies the title from creating_ and copy_.
    create_ = inboxPickerButton(QString(), QuorvelButtonKind::Primary, this);
    create_->setObjectName(QStringLiteral("inbox.picker.create"));
    connect(create_, &QAbstractButton::clicked, this, &InboxDestinationPicker::create);
    actions->addWidget(create_, 0, Qt::AlignVCenter);
    column->addLayout(actions);

    // With this as the context object, the connection ends together with the sheet.
    connect(&workspace, &WorkspaceStore::changed, this, [this] {
        rebuildProjects();
        rebuildList();
    });
    rebuildProjects();
    rebuildList();
    // Runs last in the constructor, since it touches nearly every widget built above, including
    // the board buttons.
    refreshState();
}

InboxDestinationPicker::~InboxDestinationPicker() = default;

// Serves both the checkbox and callers in code. If code passes a new value, setChecked() emits
// toggled and this method runs a second time; the checkbox then already matches, so the recursion
// stops there.
void InboxDestinationPicker::setCopy(bool copy)
{
    copy_ = copy;
    if (copyToggle_->isChecked() != copy)
        copyToggle_->setChecked(copy);
    refreshState();
}

void InboxDestinationPicker::setProjectID(const std::optional<QUuid>& projectID)
{
    projectID_ = projectID;
    // An empty id selects entry 0, "New project…". The projects follow it, so the second project
    // of the store is found at index 2.
    const int index = projectID ? projectPicker_->findData(*projectID) : 0;
    if (index >= 0 && projectPicker_->currentIndex() != index)
        projectPicker_->setCurrentIndex(index);
    refreshState();
}

QList<QuorvelButton*> InboxDestinationPicker::boardButtons() const
{
    // Finds the buttons through their parent, so the board buttons must stay the only ones placed
    // under listContent_.
    return listContent_->findChildren<QuorvelButton*>();
}

// Reads the list from top to bottom and marks headers with "# ". A project Home with one board
// Plans gives "# Home" and then "Plans".
QStringList InboxDestinationPicker::listedTexts() const
{
    QStringList texts;
    for (int i = 0; i < listColumn_->count(); ++i) {
        QWidget* widget = listColumn_->itemAt(i)->widget();
        if (auto* button = qobject_cast<QuorvelButton*>(widget))
            texts.append(button->text());
        else if (auto* label = qobject_cast<QLabel*>(widget))
            texts.append(QStringLiteral("# ") + label->text());
    }
    return texts;
}

void InboxDestinationPicker::rebuildList()
{
    while (QLayoutItem* item = listColumn_->takeAt(0)) {
        // Taking an item out of the layout does not remove its widget, which is still a child of
        // listContent_. It is deleted at once, so boardButtons() does not return rows of the
        // previous list.
        delete item->widget();
        delete item;
    }
    if (!workspace_)
        return;
    for (const ProjectInfo& project : InboxDestinationFilter::filtered(workspace_->projects(), search_)) {
        QLabel* header = inboxPickerCaption(project.name, listContent_);
        header->setContentsMargins(0, kProjectHeaderPadding, 0, 0);
        listColumn_->addWidget(header);
        for (const BoardInfo& board : project.boards) {
            QuorvelButton* button = inboxPickerBoardButton(board, listContent_);
            // The list can be rebuilt by a store change while a creation is running, so new
            // buttons have to pick up the current state themselves.
            button->setEnabled(!creating_);
            // The board is captured by value, because the filtered list it comes from is gone once
            // the loop ends.
            connect(button, &QAbstractButton::clicked, this, [this, board] { choose(board); });
            listColumn_->addWidget(button);
        }
    }
}

void InboxDestinationPicker::rebuildProjects()
{
    if (!workspace_)
        return;
    projectPicker_->clear();
    projectPicker_->addItem(QStringLiteral("New project\u2026"));
    for (const ProjectInfo& project : workspace_->projects())
        projectPicker_->addItem(project.name, project.id);
    const int index = projectID_ ? projectPicker_->findData(*projectID_) : 0;
    // findData() gives -1 for an id it does not find; raising that to 0 keeps the box from going
    // blank.
    projectPicker_->setCurrentIndex(std::max(index, 0));
}

void InboxDestinationPicker::refreshState()
{
    title_->setText(InboxDestinationFilter::title(copy_));
    setWindowTitle(title_->text());
    create_->setText(InboxDestinationFilter::createButtonTitle(creating_, copy_));
    // The same test guards create(), so the button and the method agree on when the form is
    // complete.
    create_->setEnabled(InboxDestinationFilter::canCreate(creating_, boardName_->text(), projectID_, newProject_->text()));
    newProject_->setVisible(!projectID_.has_value());
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    for (QuorvelButton* button : boardButtons())
        button->setEnabled(!creating_);
}

void InboxDestinationPicker::choose(const BoardInfo& board)
{
    // An empty std::function would throw when called, so a sheet without a receiver ignores the
    // click.
    if (creating_ || cancelled_ || !onChoose_)
        return;
    onChoose_(board, copy_);
}

void InboxDestinationPicker::reject()
{
    // Set before the base class call, which emits the closing signals, so that handlers of those
    // signals already see the sheet as cancelled.
    cancelled_ = true;
    QDialog::reject();
}

// Common end of both creation steps when they fail. Clearing creating_ before the refresh enables
// the board buttons again, and the typed names stay in their fields for another try.
void InboxDestinationPicker::fail(const QString& message)
{
    error_ = message;
    creating_ = false;
    refreshState();
}

void InboxDestinationPicker::create()
{
    // The method is public and can be called without the button, so it repeats the button's test.
    if (!workspace_ || cancelled_
        || !InboxDestinationFilter::canCreate(creating_, boardName_->text(), projectID_, newProject_->text()))
        return;
    creating_ = true;
    refreshState();
    if (projectID_) {
        createBoardIn(*projectID_);
        return;
    }
    // A board needs the id of its project, so the board is started from the success callback and
    // not alongside this call.
    inboxPickerAwait(this, workspace_->createProject(newProject_->text()),
        [this](const ProjectInfo& project) { createBoardIn(project.id); },
        [this](const QString& message) { fail(message); });
}

void InboxDestinationPicker::createBoardIn(const QUuid& projectID)
{
    // The store may have been destroyed while the new project was being created.
    if (!workspace_) {
        creating_ = false;
        return;
    }
    inboxPickerAwait(this, workspace_->createBoard(boardName_->text(), projectID),
        [this](const BoardInfo& board) { finishCreation(board); },
        [this](const QString& message) { fail(message); });
}

void InboxDestinationPicker::finishCreation(const BoardInfo& board)
{
    creating_ = false;
    refreshState();
    // After Cancel the board stays in the workspace, but nothing is filed
    // into it: the user has left this choice.
    if (cancelled_ || !onChoose_)
        return;
    // Comes last, after the sheet's own state is settled, because the receiver closes the sheet in
    // response.
    onChoose_(board, copy_);
}

} // namespace quorvel
