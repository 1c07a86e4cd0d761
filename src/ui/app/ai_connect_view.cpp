/*
 * Lays out the connect window and translates the model's state into its rows. The model's changed
 * signal leads to updateFromModel, which rebuilds the content of the four rows, the footer message
 * and the test button from scratch; clicks call the model, and its next signal brings the result
 * back here. Checking starts with the first show and is repeated when the application becomes
 * active. The sharing card and the changes list work on the coordinator instead of the model.
 */
#include "ui/app/ai_connect_view.h"
#include "ui/controls/elided_label.h"

#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/app/ai_sharing_card.h"
#include "ui/app/ai_connect_style.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/workspace/ai_changes_list.h"
#include "ui/workspace/file_manager_reveal.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The rounded box behind the applications' rows.
class RowsBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // A widget paints before its children, so this faint tint (black at 10 of 255) lies beneath
    // the rows.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, QColor(0, 0, 0, 10));
    }
};

QFrame* rowDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.10); border: none;"));
    return line;
}

} // namespace

// The view owns the model but keeps just a reference to the coordinator, which therefore has to
// outlive the window. The rows are created empty and get their first content from the
// updateFromModel call at the end.
AIConnectView::AIConnectView(QuorvelMCPAppCoordinator& coordinator, std::unique_ptr<QuorvelMCPConnectModel> model,
                             QString examplePrompt, QWidget* parent)
    : QDialog(parent)
    , coordinator_(coordinator)
    , model_(std::move(model))
    , examplePrompt_(std::move(examplePrompt))
{
    setWindowTitle(QStringLiteral("Connect AI Tools"));
    // A window of its own, not modal, which no other window owns.
    setModal(false);
    // With the width fixed, the height is the one thing left to follow the content; event() takes
    // care of that.
    setFixedWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(3);
    header->addWidget(AIConnectStyle::label(QStringLiteral("Use your references with AI"), 15, palette().color(QPalette::WindowText), this, QFont::DemiBold));
    QLabel* intro = AIConnectStyle::label(QStringLiteral("Connected AI tools can read and edit your boards and create new ones. You can undo any AI change."), 12,
                              AIConnectStyle::secondary, this);
    // Wrapped text makes the layout's height depend on its width, which is why event() asks for a
    // height for the current width.
    intro->setWordWrap(true);
    header->addWidget(intro);
    layout->addLayout(header);

    card_ = new AISharingCard(coordinator, this);
    layout->addWidget(card_);

    auto* apps = new QVBoxLayout;
    apps->setSpacing(6);
    QLabel* caption = AIConnectStyle::label(QStringLiteral("APPS"), 10, AIConnectStyle::secondary, this, QFont::DemiBold);
    QFont captionFont = caption->font();
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    caption->setFont(captionFont);
    caption->setContentsMargins(2, 0, 0, 0);
    apps->addWidget(caption);
    QLabel* appsText = AIConnectStyle::label(QStringLiteral("Connected AI tools can read and edit your boards and create new ones. You can undo any AI "
                                                "change, and nothing you made is deleted without your approval."),
                                 11, AIConnectStyle::secondary, this);
    appsText->setWordWrap(true);
    appsText->setContentsMargins(2, 0, 0, 2);
    apps->addWidget(appsText);
    auto* box = new RowsBox(this);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(12, 0, 12, 0);
    rows->setSpacing(0);
    claudeRow_ = new AIAppRow(box);
    codexRow_ = new AIAppRow(box);
    desktopRow_ = new AIAppRow(box);
    otherRow_ = new AIAppRow(box);
    rows->addWidget(claudeRow_);
    rows->addWidget(rowDivider(box));
    rows->addWidget(codexRow_);
    rows->addWidget(rowDivider(box));
    rows->addWidget(desktopRow_);
    rows->addWidget(rowDivider(box));
    rows->addWidget(otherRow_);
    apps->addWidget(box);
    layout->addLayout(apps);

    // What AI tools did and want to do in this workspace, each with its
    // actions; titles of boards AI tools can name.
    QuorvelMCPAppCoordinator* mcp = &coordinator_;
    // The title is looked up among the access boards at the time of each call, so a renamed board
    // is not shown from a stored copy. A board outside that list gives no title.
    changes_ = new AIChangesList(coordinator_.changeCenter(), coordinator_, [mcp](const QUuid& id) -> std::optional<QString> {
        for (const BoardInfo& board : mcp->accessBoards()) {
            if (board.id == id)
                return board.title;
        }
        return std::nullopt;
    }, this);
    layout->addWidget(changes_);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    // At most two lines, in the width the buttons leave; a longer notice
    // ends in an ellipsis and is read whole through accessibility.
    auto* message = new ElidedLabel(this);
    message->setLineLimit(2);
    message->setFont(AIConnectStyle::font(11));
    message->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    AIConnectStyle::setTextColour(message, AIConnectStyle::secondary);
    message->setMinimumHeight(30);
    message_ = message;
    footer->addWidget(message_, 1);
    example_ = new QuorvelButton(this);
    example_->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    example_->setText(QStringLiteral("Copy Example Prompt"));
    connect(example_, &QAbstractButton::clicked, this, [this] {
        model_->copyPlainText(examplePrompt_);
        model_->say(QStringLiteral("Copied an example prompt. Paste it into any connected app."), false, 5);
    });
    footer->addWidget(example_);
    test_ = new QuorvelButton(this);
    test_->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Secondary, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    quorvelHelp(test_, QStringLiteral("Start Quorvel's helper the way an AI app does and make one real request"));
    connect(test_, &QAbstractButton::clicked, this, [this] { model_->runTest(); });
    footer->addWidget(test_);
    layout->addLayout(footer);

    // Connected once the widgets exist, because updateFromModel writes to the rows, the message
    // and the test button without checking them.
    connect(model_.get(), &QuorvelMCPConnectModel::changed, this, &AIConnectView::updateFromModel);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Until the first show has started a refresh, activation does nothing; this keeps a window
        // that was built but not yet shown from starting checks.
        if (state == Qt::ApplicationActive && refreshedOnce_)
            model_->refreshOnActivation();
    });
    // Fills the rows before any refresh, so a client without a status yet reads as being checked
    // instead of leaving an empty row.
    updateFromModel();
}

// Opens the one shared window, or brings the existing one forward. Closing deletes it, the
// QPointer then reads as null, and the next call builds a new window with a new model.
AIConnectView* AIConnectView::openWindow()
{
    static QPointer<AIConnectView> window;
    if (!window) {
        auto model = std::make_unique<QuorvelMCPConnectModel>(QuorvelMCPConnector(), QuorvelClaudeDesktop());
        window = new AIConnectView(QuorvelMCPAppCoordinator::shared(), std::move(model));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(QStringLiteral("ai-connect"));
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Fits the window's height to its content whenever the layout asks for a new pass, for example
// after a row's text or the changes list has altered.
bool AIConnectView::event(QEvent* event)
{
    // The base class goes first, so the request has had its normal handling before the height is
    // measured.
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest && layout()) {
        const int fitted = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                         : layout()->totalSizeHint().height();
        // Resizing just on a real difference keeps a settled window from causing further layout
        // work. If the content needs 640 at a height of 600, the window becomes 640 high; on the
        // next request 640 equals 640 and nothing happens.
        if (fitted > 0 && fitted != height())
            resize(width(), fitted);
    }
    return handled;
}

void AIConnectView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Show events also arrive when the window is shown again, so the flag limits this to the first
    // one; later refreshes come from the activation handler. It is set before the refresh so that
    // anything reacting to the refresh already sees it.
    if (!refreshedOnce_) {
        refreshedOnce_ = true;
        model_->refresh();
    }
}

// Gives the row's one-line description. A missing status means that no check has answered yet,
// which is different from Kind::unknown, where the check itself did not succeed.
QString AIConnectView::detail(const QuorvelMCPConnectModel::Row& row)
{
    if (!row.status)
        return QStringLiteral("Checking\u2026");
    using Kind = QuorvelMCPClientStatus::Kind;
    const QuorvelMCPClientStatus& status = *row.status;
    switch (status.kind) {
    case Kind::notInstalled:
        return QStringLiteral("Not found on this computer");
    case Kind::notConnected:
        return QStringLiteral("Found on this computer");
    case Kind::connected:
        // A client can be connected and still have a shadowed copy; the copy takes over the line,
        // since the trailing label already says "Connected".
        return row.shadowedCopy ? QStringLiteral("Broken extra copy at ") + *row.shadowedCopy : QStringLiteral("For all your projects");
    case Kind::needsUpdate:
        return QStringLiteral("Points to an old copy of Quorvel");
    case Kind::unknown:
        return status.text.isEmpty() ? QStringLiteral("Couldn't check the connection") : QStringLiteral("Couldn't check: ") + status.text;
    case Kind::broken:
        return status.path + QStringLiteral(" won't start");
    }
    return {};
}

// Gives the long explanation for a broken client. For other states it returns nothing, and the
// row's tooltip falls back to the detail text.
std::optional<QString> AIConnectView::helpText(const QuorvelMCPConnectModel::Row& row)
{
    if (row.status && row.status->kind == QuorvelMCPClientStatus::Kind::broken)
        return row.status->path + QStringLiteral(": ") + row.status->text
            + QStringLiteral("\nUse \u22EF \u203A Copy Reinstall Command to fix it.");
    return std::nullopt;
}

// Builds the row of a command-line client from the model's row: texts first, then the trailing
// control for the status, then a menu that grows with it. Called anew on each model change, so it
// keeps no state of its own.
AIAppRowContent AIConnectView::clientRowContent(QuorvelMCPClient client)
{
    using Trailing = AIAppRowContent::Trailing;
    using Kind = QuorvelMCPClientStatus::Kind;
    // One copy serves the whole function, so the detail, the warning, the trailing control and the
    // menu describe the same moment.
    const QuorvelMCPConnectModel::Row row = model_->row(client);
    AIAppRowContent content;
    content.title = clientInfo(client).displayName;
    content.detail = detail(row);
    // A warning from the model comes before the explanation of a broken client, as the tooltip has
    // room for one of them.
    content.help = row.warning ? row.warning : helpText(row);
    // Not connected, not installed and needing an update are ordinary states; on their own they
    // show no triangle. A warning from the model brings it up in any state.
    const bool troubled = row.status && (row.status->kind == Kind::broken || row.status->kind == Kind::unknown);
    content.warning = row.warning.has_value() || troubled;
    content.busy = row.busy;
    QuorvelMCPConnectModel* model = model_.get();
    // The content stays in the row long after this function returns, so its actions capture the
    // model pointer and the client by value, not references to locals.
    const auto connectAction = [model, client] { model->connectClient(client); };
    if (!row.status) {
        content.trailing = {Trailing::Kind::spinner, {}, {}, true, {}};
    } else {
        switch (row.status->kind) {
        case Kind::notInstalled:
            content.trailing = {Trailing::Kind::label, QStringLiteral("Not installed"), AIConnectStyle::secondary, true, {}};
            break;
        case Kind::connected:
            content.trailing = {Trailing::Kind::label, QStringLiteral("Connected"), AIConnectStyle::green, true, {}};
            break;
        case Kind::broken:
            content.trailing = {Trailing::Kind::label, QStringLiteral("Won't start"), AIConnectStyle::orange, true, {}};
            break;
        case Kind::needsUpdate:
            // Disabled while the row is busy, so this button cannot start a second connection on
            // top of the running one.
            content.trailing = {Trailing::Kind::primaryButton, QStringLiteral("Update"), {}, !row.busy, connectAction};
            break;
        case Kind::notConnected:
        // A check that failed does not show that the client is absent, so an unknown state still
        // offers to connect.
        case Kind::unknown:
            content.trailing = {Trailing::Kind::primaryButton, QStringLiteral("Connect"), {}, !row.busy, connectAction};
            break;
        }
    }
    content.menu.append({QStringLiteral("Copy Setup Command"), [model, client] { model->copySetupCommand(client); }});
    if (row.status && row.status->kind == Kind::broken) {
        content.menu.append({QStringLiteral("Copy Reinstall Command"), [model, client] {
                                 model->copyPlainText(clientInfo(client).reinstallCommand);
                                 model->say(QStringLiteral("Copied. Run it in a terminal, then come back to Quorvel."), false, 5);
                             }});
    }
    if (row.status && row.status->kind == Kind::connected) {
        // An item with empty text becomes a separator; it sets the actions on an existing
        // connection apart from the copy commands.
        content.menu.append({QString(), {}});
        content.menu.append({QStringLiteral("Reconnect"), connectAction});
        content.menu.append({QStringLiteral("Remove"), [model, client] { model->disconnectClient(client); }});
    }
    return content;
}

// Builds the row of the desktop application, whose status is about an installed extension, not a
// command-line registration. Copy JSON Config is in the menu in all states, so there is a manual
// way even when the extension cannot be offered.
AIAppRowContent AIConnectView::claudeDesktopRowContent()
{
    using Trailing = AIAppRowContent::Trailing;
    using Status = QuorvelClaudeDesktop::Status;
    QuorvelMCPConnectModel* model = model_.get();
    AIAppRowContent content;
    content.title = QStringLiteral("Claude");
    content.busy = model->desktopBusy();
    const AIAppRowContent::MenuItem copyConfig{QStringLiteral("Copy JSON Config"), [model] { model->copyConfig(); }};
    // Copied out here so that the menu action keeps its own value, which may be empty; the action
    // then does nothing.
    const std::optional<QString> bundle = model->claudeDesktop().bundleURL;
    const AIAppRowContent::MenuItem showFile{QStringLiteral("Show Extension File in File Manager"), [bundle] {
                                                 if (bundle)
                                                     FileManagerReveal::show(*bundle);
                                             }};
    const auto install = [model] { model->installClaudeDesktop(); };
    const std::optional<Status> desktop = model->desktop();
    // Without a status there is neither a trailing control nor an install action, as it is not
    // known yet which would fit.
    if (!desktop) {
        content.detail = QStringLiteral("Checking\u2026");
        content.menu = {copyConfig};
        return content;
    }
    switch (*desktop) {
    case Status::notInstalled:
        content.detail = QStringLiteral("Not found on this computer");
        content.trailing = {Trailing::Kind::label, QStringLiteral("Not installed"), AIConnectStyle::secondary, true, {}};
        content.menu = {copyConfig};
        break;
    // There is no extension file to install or show in this state, so the row has no button and
    // its detail points to the menu.
    case Status::bundleMissing:
        content.detail = QStringLiteral("Use Copy JSON Config with this build");
        content.menu = {copyConfig};
        break;
    case Status::notConnected:
        content.detail = QStringLiteral("Adds Quorvel as a Claude extension");
        content.trailing = {Trailing::Kind::primaryButton, QStringLiteral("Install"), {}, !model->desktopBusy(), install};
        content.menu = {showFile, copyConfig};
        break;
    case Status::connected:
        content.detail = QStringLiteral("Extension installed. Manage it in Claude");
        content.trailing = {Trailing::Kind::label, QStringLiteral("Installed"), AIConnectStyle::green, true, {}};
        // Reinstalling runs the same action as the Install button of the state above.
        content.menu = {{QStringLiteral("Reinstall Extension"), install}, showFile, copyConfig};
        break;
    }
    return content;
}

AIAppRowContent AIConnectView::otherAppsRowContent()
{
    using Trailing = AIAppRowContent::Trailing;
    QuorvelMCPConnectModel* model = model_.get();
    AIAppRowContent content;
    content.title = QStringLiteral("Cursor and other apps");
    content.detail = QStringLiteral("Any app that supports MCP");
    const auto addToCursor = [model] { model->addToCursor(); };
    const bool cursor = model->cursorInstalled();
    // The Cursor action is offered in one place at a time: as the row's button when Cursor is
    // found, otherwise at the end of the menu, so that it can still be reached if detection missed
    // the application.
    if (cursor)
        content.trailing = {Trailing::Kind::secondaryButton, QStringLiteral("Add to Cursor"), {}, true, addToCursor};
    content.menu = {{QStringLiteral("Copy JSON Config"), [model] { model->copyConfig(); }},
                    {QStringLiteral("Copy Launcher Path"), [model] { model->copyLauncherPath(); }}};
    if (!cursor) {
        content.menu.append({QString(), {}});
        content.menu.append({QStringLiteral("Add to Cursor"), addToCursor});
    }
    return content;
}

// Redraws everything that depends on the model. It compares nothing with the previous state, so
// calling it more often than needed changes nothing on screen.
void AIConnectView::updateFromModel()
{
    claudeRow_->setContent(clientRowContent(QuorvelMCPClient::claude));
    codexRow_->setContent(clientRowContent(QuorvelMCPClient::codex));
    desktopRow_->setContent(claudeDesktopRowContent());
    otherRow_->setContent(otherAppsRowContent());
    // A notice replaces the standing hint for as long as the model holds one; when it is gone, the
    // next change brings the hint back.
    if (const std::optional<QuorvelMCPConnectModel::Notice> notice = model_->notice()) {
        message_->setText(notice->text);
        AIConnectStyle::setTextColour(message_, notice->isError ? AIConnectStyle::orange : AIConnectStyle::secondary);
    } else {
        message_->setText(model_->anyConnected() ? QStringLiteral("Restart AI apps after connecting.")
                                                 : QStringLiteral("Connect an app to get started."));
        // Needed even though the constructor set this colour, because an error notice may have
        // left the label orange.
        AIConnectStyle::setTextColour(message_, AIConnectStyle::secondary);
    }
    // The button gets its text here and not in the constructor. It stays disabled during a test,
    // so a second click cannot start another.
    test_->setText(model_->testing() ? QStringLiteral("Testing\u2026") : QStringLiteral("Test"));
    test_->setEnabled(!model_->testing());
}

} // namespace quorvel
