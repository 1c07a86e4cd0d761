/*
 * Connects the general import services to the real font and video importers. Each loader turns the
 * importer's own callbacks into one ImportItemDone report and passes that item's cancel flag on,
 * so an item whose time has run out also stops its work.
 */
#include "media/canvas_image_importer.h"

#include "media/cancel_flag.h"
#include "media/canvas_video_importer.h"
#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"

namespace quorvel {

// Built on the first call and then shared. The reference is not const, so a function replaced
// through it is replaced for all later users.
CanvasImportServices& CanvasImportServices::defaults()
{
    static CanvasImportServices services = [] {
        CanvasImportServices made;
        made.loadFont = [](const QUrl& url, ImportItemDone done) {
            // A cancelled import (its time limit passed, or the user gave it
            // up) stops reading the file between faces.
            const std::shared_ptr<CancelFlag> cancel = done.cancel();
            // The flag is taken out of `done` beforehand because `done` is moved into the callback
            // here.
            FontImporter::load(
                url,
                [done = std::move(done)](std::optional<CanvasImportedContent> content, std::optional<QString> error) {
                    done(content, error);
                },
                [cancel] { return isCancelled(cancel); });
        };
        made.isFontLink = [](const QUrl& url) { return isFontAddress(url); };
        made.supportsVideo = [](const QUrl& url) { return CanvasVideoImporter::supports(url); };
        made.loadVideoFile = [](const QUrl& url, ImportItemDone done) {
            // The video importer takes separate callbacks for success and failure, so both hold a
            // copy of the same report.
            ImportItemDone shared = std::move(done);
            CanvasVideoImporter::load(
                url, [shared](CanvasVideoAsset asset) { shared(CanvasImportedContent::video(asset), std::nullopt); },
                [shared](QString message) { shared(std::nullopt, message); }, shared.cancel());
        };
        made.loadVideoItem = [](std::shared_ptr<const QMimeData> item, ImportItemDone done) {
            ImportItemDone shared = std::move(done);
            CanvasVideoImporter::load(
                std::move(item), [shared](CanvasVideoAsset asset) { shared(CanvasImportedContent::video(asset), std::nullopt); },
                [shared](QString message) { shared(std::nullopt, message); }, shared.cancel());
        };
        return made;
    }();
    return services;
}

} // namespace quorvel
