/*
 * Turns keys, context menu choices, picked files, drops, pastes and copies on the canvas into
 * document edits, tool changes and signals. A key press goes to the crop overlay first, then to
 * the built-in shortcuts, and then to a key table that decides from a snapshot of the canvas
 * state. Files, fonts, drops and captured frames pass through beginImport, which counts the work
 * as pending until a completion hands the contents to commitImport; paste keeps the same count
 * itself. commitImport inserts the contents, scrolls to them if needed, and starts link previews
 * and picture decoding. Completions can arrive after the view is gone, so they hold it through a
 * QPointer and check it before touching any member.
 */
#include "ui/canvas/infinite_canvas_view.h"

#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"
#include "ui/fonts/font_editor_sheet.h"

#include "annotations/annotation_operations.h"
#include "annotations/annotation_session.h"
#include "ui/canvas/annotation_overlay.h"

#include "media/image_crop_overlay.h"

#include "canvas_engine/canvas_interaction.h"
#include "ui/canvas/canvas_media_import.h"
#include "values/link_preview_result.h"
#include "ui/canvas/link_entry_popover.h"
#include "ui/canvas/note_text_editor.h"
#include "ui/canvas/palette_tile_controls.h"
#include "media/canvas_image_decoder.h"
#include "media/canvas_image_importer.h"
#include "media/pasteboard_items.h"
#include "media/copied_element_item.h"
#include "media/link_preview_service.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>

#include <algorithm>

namespace quorvel {

namespace {

using Case = CanvasElementKind::Case;

} // namespace

// ---- Keyboard ----

CanvasKeyContext InfiniteCanvasView::keyContext() const
{
    // A snapshot taken afresh for each key, so the key table can decide without reaching into the
    // view. It must be built before the decision is applied, because applying it may end note
    // editing or change the selection.
    CanvasKeyContext c;
    c.noteEditing = editingNoteID_.has_value();
    c.tool = toolSelection_->tool();
    c.selectionCount = static_cast<int>(document_->selection().size());
    const AnnotationSession& annotations = annotations_->session();
    c.annotationPlacing = annotations.placing();
    c.annotationDraft = annotations.draft().has_value();
    c.draftEditing = annotations.editingDraft();
    // The single-card flags are filled in just for a selection of one. An id that the
    // interaction's element map does not hold leaves them at their defaults, so the key is judged
    // as if no picture or video were selected.
    if (c.selectionCount == 1) {
        const QUuid id = *document_->selection().cbegin();
        const auto element = interaction_->elements().constFind(id);
        if (element != interaction_->elements().constEnd()) {
            c.singleImageSelected = element->kind.is(Case::Image);
            c.singleVideoSelected = element->kind.is(Case::Video);
            // Partial overlap is enough: a video with one corner inside the visible canvas area
            // counts as visible.
            c.singleVideoVisible = c.singleVideoSelected && element->rect().intersects(frame().visibleRect());
        }
    }
    return c;
}

// Runs one key, pressed or released, through the table and carries out the effect it returns. Both
// key events call it, and both skip it when monitorSawKey reports that the key was already seen,
// since a second run would repeat the effect.
bool InfiniteCanvasView::handleKey(const CanvasKeyInput& input)
{
    const CanvasKeyDecision d = CanvasKeyTable::decide(keyContext(), input);
    if (d.endsNoteEditing)
        finishNoteEditing();
    // Read after note editing has ended, so it shows the selection as that step left it. Effects
    // aimed at one card do nothing when it is empty.
    const std::optional<QUuid> single = document_->selection().size() == 1
        ? std::optional(*document_->selection().cbegin())
        : std::nullopt;
    switch (d.effect) {
    case CanvasKeyEffect::None: break;
    case CanvasKeyEffect::BeginCrop:
        if (single) {
            // The open note and the current tool are put away before the signal, so whoever starts
            // the crop finds the canvas in plain select mode.
            finishNoteEditing();
            toolSelection_->activate(CanvasTool::Select);
            Q_EMIT cropRequested(*single);
        }
        break;
    case CanvasKeyEffect::BeginAnnotation: Q_EMIT annotationRequested(std::nullopt); break;
    case CanvasKeyEffect::ActivateSelect: toolSelection_->activate(CanvasTool::Select); break;
    case CanvasKeyEffect::ActivatePan: toolSelection_->activate(CanvasTool::Pan); break;
    case CanvasKeyEffect::Command: toolSelection_->setCommand(d.command); break;
    case CanvasKeyEffect::Video:
        if (single) {
            // Space also sets the held-space state in keyPressEvent. When it drives a video
            // instead, that state is cleared so the canvas does not go on acting as if Space were
            // held.
            if (input.key == Qt::Key_Space)
                spaceDown_ = false;
            // The decision must carry a video command whenever its effect is Video, as it is
            // dereferenced here without a test.
            Q_EMIT videoCommand(*single, *d.video);
        }
        break;
    case CanvasKeyEffect::DeleteSelection: document_->deleteSelection(); break;
    // Works in two stages: with a note still open it closes the note and keeps the selection, and
    // with no note open it clears the selection.
    case CanvasKeyEffect::ExitCommand:
        if (editingNoteID_)
            finishNoteEditing();
        else
            document_->clearSelection();
        break;
    // The crop overlay owns these; they are never active without it.
    case CanvasKeyEffect::CropCommit:
    case CanvasKeyEffect::CropEnd:
    case CanvasKeyEffect::CropNudge: break;
    case CanvasKeyEffect::MovePlacingPoint: annotations_->session().moveKeyboard(d.delta.x(), d.delta.y()); break;
    case CanvasKeyEffect::PlaceAnnotation: annotations_->placeAtKeyboard(d.keepPlacing); break;
    case CanvasKeyEffect::RemoveDraftAnnotation:
        // Without a draft there is nothing to remove. The draft supplies both the annotation's id
        // and the id of the element it sits on, and the removal needs both.
        if (const auto& draft = annotations_->session().draft())
            AnnotationOperations::removeAnnotation(*document_, draft->value.id, draft->elementID);
        break;
    case CanvasKeyEffect::CloseAnnotation: annotations_->session().close(); break;
    }
    // Consumption is decided by the table, not by whether something happened. A video key with no
    // single selection, for example, changes nothing here but is still swallowed if the table says
    // so.
    return d.consumed;
}

void InfiniteCanvasView::keyPressEvent(QKeyEvent* event)
{
    // An active crop overlay gets the first look at every key. A key it declines falls through to
    // the canvas's own handling below.
    if (cropOverlay_->active() && cropOverlay_->keyPress(event->key(), event->modifiers()))
        return event->accept();
    // The keypad flag is dropped so that Ctrl with the keypad's plus, minus or zero compares equal
    // to plain Ctrl. The key table still receives the unfiltered modifiers.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Copy and paste reach the canvas through its event monitor alone,
    // before any menu shortcut; so does the key table, once per key.
    const bool monitored = monitorSawKey(*event, true);
    // An exact match, so Ctrl+Alt+Z or Ctrl+Shift+Z does not undo. These shortcuts work whether or
    // not the monitor has seen the key.
    if (mods == Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_Z:
            undo();
            return event->accept();
        case Qt::Key_Equal:
        case Qt::Key_Plus:
            zoomStep(1);
            return event->accept();
        case Qt::Key_Minus:
            zoomStep(-1);
            return event->accept();
        case Qt::Key_0:
            actualSize();
            return event->accept();
        default: break;
        }
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_Z) {
        redo();
        return event->accept();
    }
    // On layouts where plus is typed with Shift, the event arrives as Key_Plus with Ctrl and Shift
    // held, which the Ctrl-only test above does not match.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_Plus) {
        zoomStep(1);
        return event->accept();
    }
    const CanvasKeyInput input { true, event->key(), event->modifiers(), event->isAutoRepeat(), event->text() };
    if (!monitored && handleKey(input))
        return event->accept();
    // Reached when the table did not consume Space. Auto-repeat is ignored so that holding the key
    // sets the state once, and Shift may be down, but Ctrl, Alt or Meta rule it out.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && !(mods & ~Qt::ShiftModifier)) {
        spaceDown_ = true;
        updateCursor();
        return event->accept();
    }
    QWidget::keyPressEvent(event);
}

void InfiniteCanvasView::keyReleaseEvent(QKeyEvent* event)
{
    const CanvasKeyInput input { false, event->key(), event->modifiers(), event->isAutoRepeat(), event->text() };
    if (!monitorSawKey(*event, false) && handleKey(input))
        return event->accept();
    // Qt can send release events while a held key repeats. Skipping those keeps the state set
    // until the key really goes up. Modifiers are not checked, so one pressed meanwhile cannot
    // leave Space stuck down.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        spaceDown_ = false;
        updateCursor();
        return event->accept();
    }
    QWidget::keyReleaseEvent(event);
}

// Qt asks this before it delivers Tab as a key press. Answering false means the focus stays put
// and Tab arrives in keyPressEvent like other keys.
bool InfiniteCanvasView::focusNextPrevChild(bool)
{
    // Tab belongs to the canvas (and to the note editor while it is open).
    return false;
}

// ---- Context menu ----

QStringList InfiniteCanvasView::contextMenuTitles(const CanvasElement& element)
{
    // Builds the titles in menu order, with an empty title standing for a separator.
    // contextMenuEvent picks the action by comparing these same texts, so a title reworded here
    // must be reworded there too or its entry will do nothing.
    QStringList titles;
    if (const CanvasImageAsset* asset = element.kind.imageAsset()) {
        titles << QStringLiteral("Crop Image\u2026");
        // A crop that is stored but has no effect offers no reset.
        if (asset->crop && asset->crop->isEffective())
            titles << QStringLiteral("Reset Crop");
        titles << QString();
    }
    titles << QStringLiteral("Add Annotation\u2026") << QStringLiteral("Show Metadata") << QStringLiteral("Find Related");
    return titles;
}

void InfiniteCanvasView::contextMenuEvent(QContextMenuEvent* event)
{
    const auto hit = interaction_->hit(CanvasPoint::from(frame().transform().canvasPoint(event->pos())));
    if (!hit)
        return;
    // The id is copied because the menu runs its own event loop, during which the document may
    // change. The actions look the card up again by id and do not keep the hit element.
    const QUuid id = hit->id;
    // Palette tiles may show a menu of their own for the clicked spot. The general menu appears
    // when they decline.
    if (hit->kind.paletteData() && paletteTiles_->contextMenu(id, event->pos(), event->globalPos()))
        return;
    QMenu menu(this);
    for (const QString& title : contextMenuTitles(*hit)) {
        if (title.isEmpty()) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(title);
        connect(action, &QAction::triggered, this, [this, id, title] {
            if (title == QStringLiteral("Crop Image\u2026")) {
                finishNoteEditing();
                toolSelection_->activate(CanvasTool::Select);
                // The clicked card need not be the selected one, so the actions that work on the
                // selection select it first.
                document_->setSelection({ id });
                Q_EMIT cropRequested(id);
            } else if (title == QStringLiteral("Reset Crop")) {
                document_->setImageCrop(id, std::nullopt);
            } else if (title == QStringLiteral("Add Annotation\u2026")) {
                finishNoteEditing();
                Q_EMIT annotationRequested(id);
            } else if (title == QStringLiteral("Show Metadata")) {
                document_->setSelection({ id });
                Q_EMIT showInfoRequested();
            } else if (title == QStringLiteral("Find Related")) {
                document_->setSelection({ id });
                Q_EMIT findRelatedRequested(id);
            }
        });
    }
    // Blocks until the menu closes, which is what lets the menu live on the stack.
    menu.exec(event->globalPos());
}

// ---- Imports ----

void InfiniteCanvasView::chooseFiles(const QString& title, const QString& filter)
{
    const QList<QUrl> files = QFileDialog::getOpenFileUrls(this, title.isEmpty() ? QStringLiteral("Add Images") : title,
        QUrl(), filter);
    // A cancelled dialog gives an empty list, and leaving here keeps it from counting as an
    // import.
    if (files.isEmpty())
        return;
    importFiles(files, document_->camera().position);
}

void InfiniteCanvasView::beginImport(QPointF at,
    const std::function<void(std::function<void(QList<CanvasImportedContent>, QStringList)>)>& start)
{
    // Counted before the work starts, so a completion that runs straight away still finds its own
    // count to take off. The start function must call its completion exactly once, on the GUI
    // thread, even on failure; otherwise the count never returns to its old value.
    ++pendingImports_;
    update();
    QPointer<InfiniteCanvasView> self(this);
    start([self, at](QList<CanvasImportedContent> contents, QStringList errors) {
        if (!self)
            return;
        --self->pendingImports_;
        self->commitImport(contents, errors, at);
    });
}

void InfiniteCanvasView::importFontURL(const QUrl& url)
{
    beginImport(document_->camera().position, [url](auto completion) {
        // The loader reports on a worker thread; the import ends on this one.
        FontImporter::load(url, [completion](std::optional<CanvasImportedContent> content, std::optional<QString> error) {
            // The application object is the context, not the view, because the view may be
            // destroyed while the font loads. Only once back on the GUI thread does the completion
            // test its QPointer, which is not safe to do from a worker.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [completion, content, error] {
                completion(content ? QList<CanvasImportedContent>{*content} : QList<CanvasImportedContent>(),
                           error ? QStringList{*error} : QStringList());
            });
        });
    });
}

void InfiniteCanvasView::editFont(const QUuid& id)
{
    const QList<CanvasElement>& elements = document_->elements();
    const auto element = std::find_if(elements.begin(), elements.end(), [&](const CanvasElement& e) { return e.id == id; });
    // An unknown id and a card that is not a font both end up as null here, and no sheet opens.
    const FontElementData* font = element != elements.end() ? element->kind.fontData() : nullptr;
    if (!font)
        return;
    QPointer<InfiniteCanvasView> self(this);
    // The sheet stays open after this method returns, so the save goes back by id and not through
    // the element pointer found above, which a later edit could leave dangling.
    auto* sheet = new FontEditorSheet(*font, [self, id](const FontElementData& saved) {
        if (self)
            self->document_->updateFont(id, saved);
    }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void InfiniteCanvasView::addCapturedFrame(const QUuid& videoID, const QByteArray& png)
{
    // The still goes beside its video, as a dropped picture would.
    const auto r = liveCanvasRect(videoID);
    // The gap is half the video's width plus 24 canvas units. A video from x 100 to 400 gives 400
    // + 150 + 24 = 574, level with its middle. A video without a live rectangle falls back to the
    // middle of the view.
    const QPointF at = r ? QPointF(r->right() + r->width() / 2 + 24, r->center().y()) : document_->camera().position;
    auto data = std::make_shared<QMimeData>();
    data->setData(QStringLiteral("image/png"), png);
    beginImport(at, [this, data](auto completion) { mediaImport_->importDrop(*data, false, std::move(completion)); });
}

void InfiniteCanvasView::importFiles(const QList<QUrl>& files, QPointF at)
{
    beginImport(at, [this, files](auto completion) { mediaImport_->importFiles(files, std::move(completion)); });
}

// The common end of imports and pastes. Contents and errors may come together: what could be read
// is inserted, and the rest is reported.
void InfiniteCanvasView::commitImport(const QList<CanvasImportedContent>& contents, const QStringList& errors, QPointF at)
{
    finishNoteEditing();
    // Contents added at the middle of the view (files chosen, a font's
    // address) must be seen whole once placed clear of what is there.
    const bool atViewCentre = at == document_->camera().position;
    const QList<QUuid> ids = contents.isEmpty() ? QList<QUuid>() : document_->insertImported(contents, at);
    if (atViewCentre)
        keepInSight(ids);
    startLinkPreviews(ids);
    decodeImportedPictures(ids);
    if (!errors.isEmpty()) {
        QStringList distinct = errors;
        // Several files can fail with the same message. Three errors "b", "a", "b" are shown as
        // two lines, "a" and then "b".
        distinct.removeDuplicates();
        std::sort(distinct.begin(), distinct.end());
        importError_ = distinct.join(QLatin1Char('\n'));
        Q_EMIT importErrorChanged();
    }
    update();
}

// Every picture of an import is decoded in the background right away, those
// in view first and then the others in the order they came, so a look
// around the board afterwards finds pictures rather than spinners (a card
// decodes its picture only once it is on screen).
void InfiniteCanvasView::decodeImportedPictures(const QList<QUuid>& ids)
{
    if (ids.isEmpty())
        return;
    // Maps ids to pointers into the document's element list, which saves a search for each id. The
    // document must not be changed while these pointers are in use.
    QHash<QUuid, const CanvasElement*> byID;
    for (const CanvasElement& e : document_->elements())
        byID.insert(e.id, &e);
    const CanvasViewFrame shown = frame();
    const QRectF visible = shown.visibleRect();
    QList<const CanvasElement*> inView, beyond;
    for (const QUuid& id : ids) {
        const CanvasElement* element = byID.value(id);
        if (!element || !element->kind.imageAsset())
            continue;
        (visible.intersects(element->rect()) ? inView : beyond).append(element);
    }
    const double scale = shown.camera.zoom * devicePixelRatioF();
    for (const CanvasElement* element : inView + beyond) {
        const CanvasImageAsset& asset = *element->kind.imageAsset();
        // The longer side in device pixels: a 400 by 300 card at zoom 0.5 on a screen with ratio 2
        // needs 400 × 0.5 × 2 = 400. The decode limit is derived from this, so a picture shown
        // small is not asked for by its full size.
        const double needed = std::max(element->size.width(), element->size.height()) * scale;
        CanvasImageDecoder::shared().load(asset, CanvasImageDecodeKey(asset, CanvasImageDecodeKey::initialPixelLimit(needed)));
    }
}

void InfiniteCanvasView::startLinkPreviews(const QList<QUuid>& ids)
{
    // A board's link previews come from its metadata; a document without a
    // board fetches them itself, through the shared preview cache.
    if (document_->boardID())
        return;
    for (const QUuid& id : ids) {
        // Searched again for each id, because setting a preview state in the previous round
        // changes the document.
        const auto& elements = document_->elements();
        const auto it = std::find_if(elements.begin(), elements.end(), [&](const CanvasElement& e) { return e.id == id; });
        if (it == elements.end() || !it->kind.linkData())
            continue;
        // A copy, since the next call modifies the document and may invalidate the iterator. The
        // address is also passed back with the result, along with the id.
        const QUrl url = it->kind.linkData()->url;
        document_->setLinkPreviewState(id, url, LinkPreviewState::Loading);
        // Watched rather than continued with then(): the fetch ends on a
        // worker, and a continuation attached while it ends can run twice.
        // The watcher goes with the view.
        auto* watcher = new QFutureWatcher<LinkPreviewResult>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, id, url] {
            watcher->deleteLater();
            try {
                // result() rethrows an exception stored by the fetch, so a failed fetch lands in
                // the catch below and is recorded as failed instead of staying in the loading
                // state.
                document_->updateLink(id, url, watcher->future().result(), false);
            } catch (...) {
                document_->updateLink(id, url, std::nullopt, true); // the card shows no error text
            }
            update();
        });
        // Set after the connection is made, so that a fetch which has already finished still
        // delivers its signal.
        watcher->setFuture(LinkPreviewService::fetch(url));
    }
}

void InfiniteCanvasView::addLink(const QUrl& url)
{
    // A font address becomes a font card through the import path, and no link card is made for it.
    if (quorvel::isFontAddress(url)) {
        importFontURL(url);
        return;
    }
    const QUuid id = document_->addLink(url, document_->camera().position);
    keepInSight({ id });
    startLinkPreviews({ id });
}

bool InfiniteCanvasView::paste()
{
    const QPointF at = document_->camera().position;
    // Follows beginImport, but must also tell the caller whether the clipboard held something
    // usable. The count goes up first in case the completion runs before paste returns. A refused
    // paste must not call the completion, because the count is then taken back below.
    ++pendingImports_;
    QPointer<InfiniteCanvasView> self(this);
    const bool taken = mediaImport_->paste([self, at](QList<CanvasImportedContent> contents, QStringList errors) {
        if (!self)
            return;
        --self->pendingImports_;
        self->commitImport(contents, errors, at);
    });
    if (!taken)
        --pendingImports_;
    update();
    return taken;
}

// Returns whether a copy was started, not whether it has finished. Cards are taken in document
// order, whatever order they were selected in.
bool InfiniteCanvasView::copySelection()
{
    QList<CanvasMediaImport::CopiedImage> images;
    QList<std::shared_ptr<QMimeData>> extras;
    // Each item also carries its card whole and where it was copied from,
    // so a paste onto a board of this application gives back the same card
    // (named, sourced and cropped as it was); other programs see the text.
    const auto originOf = [this](const CanvasElement& element) {
        CanvasPasteOrigin origin;
        origin.application = QStringLiteral("Quorvel");
        origin.boardID = document_->boardID();
        origin.elementID = element.id;
        return origin;
    };
    const auto withRecord = [&originOf](QMimeData& item, const CanvasElement& element) {
        // A card that cannot be encoded still goes out with its text or address and its origin.
        if (const auto record = CopiedElementItem::encode(element))
            item.setData(CopiedElementItem::type, *record);
        item.setData(CanvasPasteOrigin::pasteboardType, originOf(element).pasteboardData());
    };
    for (const CanvasElement& e : document_->elements()) {
        if (!document_->selection().contains(e.id))
            continue;
        // Pictures are gathered apart from the other kinds, because they are passed on as assets
        // for the importer to turn into clipboard data, while the others are complete items
        // already.
        switch (e.kind.kindCase()) {
        case Case::Image:
            images.push_back({ *e.kind.imageAsset(), originOf(e), e.annotations, CopiedElementItem::encode(e).value_or(QByteArray()) });
            break;
        case Case::Note:
            // An empty note has no text to offer. If nothing else is selected, both lists stay
            // empty and the copy is refused below.
            if (!e.kind.noteText()->isEmpty()) {
                auto item = std::make_shared<QMimeData>();
                item->setText(*e.kind.noteText());
                withRecord(*item, e);
            extras.push_back(item);
            }
            break;
        case Case::Palette: {
            QStringList hexes;
            for (const PaletteSwatch& swatch : e.kind.paletteData()->swatches)
                hexes << swatch.color.hexRGB();
            auto item = std::make_shared<QMimeData>();
            item->setText(hexes.join(QStringLiteral(", ")));
            withRecord(*item, e);
            extras.push_back(item);
            break;
        }
        case Case::Font: {
            auto item = std::make_shared<QMimeData>();
            item->setText(e.kind.fontData()->family);
            withRecord(*item, e);
            extras.push_back(item);
            break;
        }
        case Case::Video: {
            auto item = std::make_shared<QMimeData>();
            item->setUrls({ e.kind.videoAsset()->fileURL });
            withRecord(*item, e);
            extras.push_back(item);
            break;
        }
        case Case::Link: {
            auto item = std::make_shared<QMimeData>();
            item->setUrls({ e.kind.linkData()->url });
            // The address is given as text as well, for programs that accept text but not URLs.
            item->setText(e.kind.linkData()->url.toString(QUrl::FullyEncoded));
            withRecord(*item, e);
            extras.push_back(item);
            break;
        }
        }
    }
    if (images.isEmpty() && extras.isEmpty())
        return false;
    // Raised before the call, since its callbacks may run at once. The error callback leaves the
    // count alone, so the finishing callback must run after a failure too.
    ++pendingCopies_;
    QPointer<InfiniteCanvasView> self(this);
    const bool taken = mediaImport_->copy(images, extras,
        [self](const QString& error) {
            if (!self)
                return;
            self->importError_ = error;
            Q_EMIT self->importErrorChanged();
        },
        [self] {
            if (!self)
                return;
            --self->pendingCopies_;
            self->update();
        });
    if (!taken)
        --pendingCopies_;
    update();
    return taken;
}

bool InfiniteCanvasView::cutSelection()
{
    // Deletion waits for the copy to be accepted, not completed. A refused copy leaves the
    // selection where it is.
    if (!copySelection())
        return false;
    document_->deleteSelection();
    return true;
}

// ---- Drop ----

void InfiniteCanvasView::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasUrls() || data->hasImage() || data->hasText())
        event->acceptProposedAction();
}

void InfiniteCanvasView::dragMoveEvent(QDragMoveEvent* event)
{
    // No test is needed here, as Qt sends move events only after dragEnterEvent has accepted the
    // drag.
    event->acceptProposedAction();
}

void InfiniteCanvasView::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!(data->hasUrls() || data->hasImage() || data->hasText()))
        return;
    // Converted to canvas coordinates now, so panning or zooming while the import runs does not
    // shift where the contents land.
    const QPointF at = frame().transform().canvasPoint(event->position());
    // The drop's data lives only as long as the event, and the files it
    // names may go with the program that offered them.
    std::shared_ptr<QMimeData> copy = PasteboardItems::copyOf(*data);
    PasteboardItems::holdFiles(*copy);
    beginImport(at, [this, copy](auto completion) { mediaImport_->importDrop(*copy, false, std::move(completion)); });
    event->acceptProposedAction();
}

} // namespace quorvel

namespace quorvel {

// Gives the part of the view, in view coordinates, that the bars leave open. With a margin of 16,
// an 800 by 600 view starts as x 16 to 784 and y 72 to 584. A visible tool bar whose top is at 540
// then lowers the bottom to 524.
QRectF InfiniteCanvasView::freeArea(double margin) const
{
    // The floating bars cover the canvas's edges: the board's path at the
    // top, the tool bar and the zoom controls along the bottom.
    constexpr double kTopBar = 56;
    QRectF area = QRectF(QPointF(0, 0), QSizeF(size())).adjusted(margin, margin + kTopBar, -margin, -margin);
    for (const QWidget* bar : { static_cast<const QWidget*>(toolbar_), static_cast<const QWidget*>(zoomControls_) }) {
        if (!bar || !bar->isVisible())
            continue;
        const QRectF r(bar->geometry());
        // The side a bar covers is judged from its centre, so moving a bar to the other half of
        // the view needs no change here.
        if (r.center().y() > height() / 2.0)
            area.setBottom(std::min(area.bottom(), r.top() - margin));
        else
            area.setTop(std::max(area.top(), r.bottom() + margin));
    }
    // In a very low view the bars can meet or cross. A height of at least 1 keeps the rectangle
    // from turning inside out for keepInSight.
    if (area.height() < 1)
        area.setHeight(1);
    return area;
}

// Scrolls just far enough to bring the given cards, taken as one bounding box, into the free area.
// Zoom is left unchanged, and unknown ids are ignored.
void InfiniteCanvasView::keepInSight(const QList<QUuid>& ids)
{
    constexpr double kMargin = 16;
    const CanvasViewFrame f = frame();
    if (f.viewport.isEmpty())
        return;
    std::optional<QRectF> shown;
    for (const CanvasElement& element : document_->elements()) {
        if (!ids.contains(element.id))
            continue;
        const QRectF r = f.transform().viewRect(element.rect());
        shown = shown ? shown->united(r) : r;
    }
    if (!shown)
        return;
    const QRectF area = freeArea(kMargin);
    const auto shift = [](double low, double high, double areaLow, double areaHigh) {
        // Works on one axis at a time. For an area of 16 to 784, a box from 700 to 900 moves by
        // 900 - 784 = 116. A box from 0 to 1000 cannot fit, so its low edge is lined up instead,
        // giving 0 - 16 = -16.
        if (high - low > areaHigh - areaLow || low < areaLow)
            return low - areaLow;
        return high > areaHigh ? high - areaHigh : 0.0;
    };
    const double dx = shift(shown->left(), shown->right(), area.left(), area.right());
    const double dy = shift(shown->top(), shown->bottom(), area.top(), area.bottom());
    if (dx == 0 && dy == 0)
        return;
    CanvasCamera camera = document_->camera();
    // The shift is in view pixels and the camera position in canvas units, hence the division: 116
    // pixels at zoom 2 move the camera by 58.
    camera.position += QPointF(dx, dy) / camera.zoom;
    document_->setCamera(camera);
}

} // namespace quorvel
