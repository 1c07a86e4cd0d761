/*
 * Shows an item at once with a plain preview and a busy indicator, then opens the board's document
 * in the background. The constructor builds all widgets and calls startOpening(), which ends in
 * showDocument() or showOpeningFailure(). On success the preview is replaced by an interactive one
 * and the inspector takes the indicator's place, both working on the document held in document_.
 * undo() and redo() share route(), which picks between a focused text field and that document. The
 * destructor removes the two views before the model and the document they use.
 */
#include "ui/inbox/inbox_detail.h"

#include "document/canvas_document.h"
#include "inbox/inbox_visible.h"
#include "store/board_session_registry.h"
#include "ui/app/quorvel_undo_routing.h"
#include "ui/canvas/link_card_painter.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_button_style.h"
#include "ui/inbox/inbox_detail_preview.h"
#include "ui/inbox/inbox_preview.h"
#include "ui/inspector/metadata_inspector_view.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_errors.h"

#include <QApplication>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QResizeEvent>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// A one-line label that ends in an ellipsis when its text is too long.
class InboxDetailTitleLabel final : public QLabel {
public:
    explicit InboxDetailTitleLabel(const QString& text, QWidget* parent)
        : QLabel(parent)
        , full_(text)
    {
        setTextFormat(Qt::PlainText);
        // The label's own width hint is ignored, so a long title cannot push the other header
        // widgets aside; it gets the space that is left and is shortened to fit.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
        setText(text);
        setAccessibleName(text);
        setToolTip(text);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Shortened from the full title and not from the text on display, so words that were cut
        // come back when the label grows.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

QFrame* inboxDetailDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.12); background: rgba(0,0,0,0.12);"));
    return line;
}

} // namespace

InboxDetail::InboxDetail(const CanvasElement& element, const BoardInfo& info, QWidget* parent)
    : InboxDetail(element, info, Options(), parent)
{
}

// Element and board info are copied, so the caller's objects need not outlive the sheet. The
// registry is kept as a plain pointer and has to.
InboxDetail::InboxDetail(const CanvasElement& element, const BoardInfo& info, Options options, QWidget* parent)
    : QDialog(parent)
    , element_(element)
    , info_(info)
    , registry_(options.registry ? options.registry : &BoardSessionRegistry::shared())
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(InboxItems::title(element));
    setObjectName(QStringLiteral("inbox.detail"));
    // A local copy lets the lookup capture the registry pointer alone, so the model does not
    // depend on this sheet's members.
    BoardSessionRegistry* registry = registry_;
    MetadataInspectorModel::StoreLookup lookup = options.storeLookup;
    if (!lookup)
        lookup = [registry](const QUuid& id) { return registry->metadataStore(id); };
    metadata_ = std::make_unique<MetadataInspectorModel>(std::move(lookup));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Ties the dialog to the size of its contents and stops the user from resizing it. The width
    // works out evenly: the preview area is 520 + 2 * 20 = 560, and with the inspector's 320 that
    // makes 880, the header's fixed width.
    column->setSizeConstraint(QLayout::SetFixedSize);

    // Header: title, "Open Original" for a web link, "Done".
    auto* header = new QWidget(this);
    header->setFixedWidth(kWidth);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(kHeaderPadding, kHeaderPadding, kHeaderPadding, kHeaderPadding);
    title_ = new InboxDetailTitleLabel(InboxItems::title(element), header);
    title_->setObjectName(QStringLiteral("inbox.detail.title"));
    QFont headline = title_->font();
    headline.setPixelSize(13);
    headline.setWeight(QFont::DemiBold);
    title_->setFont(headline);
    headerRow->addWidget(title_, 1);
    // Without an openable address the label is not created and openOriginal_ stays null, so
    // callers of openOriginalLink() must expect that.
    if (originalLink(element)) {
        openOriginal_ = new QLabel(QStringLiteral("<a href=\"original\">Open Original</a>"), header);
        openOriginal_->setObjectName(QStringLiteral("inbox.detail.openOriginal"));
        openOriginal_->setTextFormat(Qt::RichText);
        openOriginal_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // QLabel must not follow the link itself: the href is only a marker, and openOriginal()
        // takes the address from element_.
        openOriginal_->setOpenExternalLinks(false);
        openOriginal_->setAccessibleName(QStringLiteral("Open Original"));
        connect(openOriginal_, &QLabel::linkActivated, this, [this] { openOriginal(); });
        headerRow->addWidget(openOriginal_);
    }
    done_ = new QuorvelButton(header);
    done_->setObjectName(QStringLiteral("inbox.detail.done"));
    done_->setStyle(QuorvelButtonStyle { QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular, QuorvelButtonTone::Automatic });
    done_->setText(QStringLiteral("Done"));
    connect(done_, &QAbstractButton::clicked, this, &QDialog::accept);
    headerRow->addWidget(done_);
    column->addWidget(header);
    column->addWidget(inboxDetailDivider(this));

    // Body: the preview area and the inspector column, side by side.
    auto* body = new QWidget(this);
    auto* bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    previewArea_ = new QWidget(body);
    previewArea_->setObjectName(QStringLiteral("inbox.detail.previewArea"));
    previewArea_->setFixedSize(kPreviewWidth + 2 * kPreviewPadding, kPreviewHeight + 2 * kPreviewPadding);
    previewLayout_ = new QVBoxLayout(previewArea_);
    previewLayout_->setContentsMargins(kPreviewPadding, kPreviewPadding, kPreviewPadding, kPreviewPadding);
    // Stands in the layout until the document is open; showDocument() puts an interactive preview
    // of the same fixed size in its place, so nothing shifts.
    preview_ = new InboxPreview(element, false, previewArea_);
    preview_->setFixedSize(kPreviewWidth, kPreviewHeight);
    previewLayout_->addWidget(preview_);
    // The preview area is 380 + 2 * 20 = 420 high beside an inspector column of 470, so centring
    // leaves 25 above and below.
    bodyRow->addWidget(previewArea_, 0, Qt::AlignVCenter);

    inspectorColumn_ = new QWidget(body);
    inspectorColumn_->setObjectName(QStringLiteral("inbox.detail.inspectorColumn"));
    inspectorColumn_->setFixedSize(kInspectorWidth, kInspectorHeight);
    inspectorStack_ = new QStackedLayout(inspectorColumn_);
    auto* loading = new QWidget(inspectorColumn_);
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setObjectName(QStringLiteral("inbox.detail.progress"));
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    loadingColumn->addStretch();
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    loadingColumn->addStretch();
    // A stacked layout shows the first page added to it, so the sheet starts on the busy
    // indicator.
    inspectorStack_->addWidget(loading);
    failure_ = new QLabel(inspectorColumn_);
    failure_->setObjectName(QStringLiteral("inbox.detail.failure"));
    failure_->setWordWrap(true);
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setContentsMargins(20, 20, 20, 20);
    failure_->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.6);"));
    inspectorStack_->addWidget(failure_);
    bodyRow->addWidget(inspectorColumn_);
    column->addWidget(body);

    // Undo and Redo reach the sheet's own document while it is the active
    // window; the main window's menu cannot reach a modal sheet's document.
    auto* undoKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
    connect(undoKey, &QShortcut::activated, this, [this] { undo(); });
    auto* redoKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), this);
    connect(redoKey, &QShortcut::activated, this, [this] { redo(); });

    // Comes last, because the handlers it leads to use the preview, the stack and the failure
    // label.
    startOpening();
}

// C++ destroys the members of this class before the QWidget base deletes its children. Left to
// that order, the two views would outlive metadata_ and document_, so they are deleted by hand
// here. If the document was never opened, inspector_ is null and its delete does nothing.
InboxDetail::~InboxDetail()
{
    // The preview's palette controls end their open edits on the document,
    // and the inspector reads the sheet's model: both go while these live.
    delete preview_;
    preview_ = nullptr;
    delete inspector_;
    inspector_ = nullptr;
}

std::optional<QUrl> InboxDetail::originalLink(const CanvasElement& element)
{
    const LinkCardData* link = element.kind.linkData();
    // Items other than link cards have no link data and end here too.
    if (!link || !isOpenableWebLink(link->url))
        return std::nullopt;
    return link->url;
}

bool InboxDetail::openOriginal()
{
    const std::optional<QUrl> link = originalLink(element_);
    if (!link)
        return false;
    // The callback gets its own copy of the address, so it does not rely on locals of this method.
    const QUrl url = *link;
    return openWebLink(url, this, [this, url] {
        auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn’t Open Link"), webLinkFailureMessage(url),
                                      QMessageBox::Ok, this);
        // open() returns immediately, so the alert lives on the heap and deletes itself when the
        // user closes it.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
    });
}

// The watcher belongs to the sheet, so if the sheet is destroyed during the opening, no result is
// delivered to it.
void InboxDetail::startOpening()
{
    auto* watcher = new QFutureWatcher<BoardSessionRegistry::DocumentPtr>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QFuture<BoardSessionRegistry::DocumentPtr> future = watcher->future();
        try {
            // A cancelled future, one without a result and a null document are all turned into an
            // exception, which leaves the catch block as the single way to the failure page.
            // showDocument() runs inside the same try block, so an exception from it ends there as
            // well.
            if (future.isCanceled() || future.resultCount() < 1)
                throw std::runtime_error("The Waiting Room could not be opened.");
            const BoardSessionRegistry::DocumentPtr document = future.result();
            if (!document)
                throw std::runtime_error("The Waiting Room could not be opened.");
            showDocument(document);
        } catch (...) {
            showOpeningFailure(errorMessage(std::current_exception()));
        }
    });
    // Started only after the connection above, so a document that is ready at once is still
    // reported.
    watcher->setFuture(registry_->open(boardLocation(info_)));
}

void InboxDetail::showDocument(const std::shared_ptr<CanvasDocument>& document)
{
    // The item is selected first, so the preview and the inspector are built on a document that
    // already points at it.
    document->setSelection({element_.id});
    // This shared pointer keeps the document alive for the inspector, which is handed a bare
    // pointer below.
    document_ = document;

    auto* interactive = new InboxDetailPreview(document, element_.id, previewArea_);
    interactive->setFixedSize(kPreviewWidth, kPreviewHeight);
    previewLayout_->replaceWidget(preview_, interactive);
    // replaceWidget() changes only the layout; the old preview is still a child of the area and
    // has to be deleted.
    delete preview_;
    preview_ = interactive;

    // The callback lets the inspector close the sheet in the same way as the "Done" button.
    inspector_ = new MetadataInspectorView(metadata_.get(), document.get(), [this] { accept(); }, false, {}, inspectorColumn_);
    inspector_->setObjectName(QStringLiteral("inbox.detail.inspector"));
    inspectorStack_->addWidget(inspector_);
    inspectorStack_->setCurrentWidget(inspector_);
    metadata_->load(info_.id);
    // Emitted last, so receivers find document(), preview() and inspector() in place.
    Q_EMIT opened();
}

void InboxDetail::showOpeningFailure(const QString& message)
{
    // The column says what went wrong instead of spinning for good; the
    // model carries the text too, for anything that reads it there.
    openingError_ = message;
    metadata_->setError(message);
    failure_->setText(message);
    inspectorStack_->setCurrentWidget(failure_);
    // Emitted after the text is stored and the page is switched, so a receiver can already read
    // openingError().
    Q_EMIT openingFailed(message);
}

bool InboxDetail::route(bool redo)
{
    QWidget* focus = QApplication::focusWidget();
    // The focus widget is looked up for the whole application, so it counts only if it lies in
    // this sheet and is a text editor; otherwise the command is meant for the document.
    QWidget* editor = focus && focus->window() == this && QuorvelUndoRouting::isTextEditor(focus) ? focus : nullptr;
    // Until the document is open document_ is null, which leaves a focused text field as the only
    // possible target.
    return QuorvelUndoRouting::perform(redo, editor, nullptr, document_.get(), {}) != QuorvelUndoRouting::Target::None;
}

bool InboxDetail::undo()
{
    return route(false);
}

bool InboxDetail::redo()
{
    return route(true);
}

} // namespace quorvel
