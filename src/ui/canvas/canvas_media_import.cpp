/*
 * Hands the canvas's imports and copies to the shared image importer, adding the clipboard to use
 * and the fixed options of each call. Import completions are moved through unchanged, while a copy
 * repacks its images and wraps its completion. The only state is the clipboard pointer.
 */
#include "ui/canvas/canvas_media_import.h"

#include "media/canvas_import.h"
#include "values/import_limits.h"

namespace quorvel {

ImporterCanvasMediaImport::ImporterCanvasMediaImport(Pasteboard* pasteboard)
    : pasteboard_(pasteboard)
{
}

// Resolved on each call, with null meaning the general pasteboard. A given pasteboard is not owned
// and must stay alive while it is used here.
Pasteboard& ImporterCanvasMediaImport::pasteboard() const
{
    return pasteboard_ ? *pasteboard_ : Pasteboard::general();
}

void ImporterCanvasMediaImport::importFiles(const QList<QUrl>& files, Completion completion)
{
    CanvasImageImporter::importFiles(files, std::move(completion));
}

void ImporterCanvasMediaImport::importDrop(const QMimeData& data, bool includePlainText, Completion completion)
{
    CanvasImageImporter::importProviders(PasteboardItems::split(data), ImportLimits::kItemTimeoutSeconds, includePlainText, true,
        std::move(completion));
}

bool ImporterCanvasMediaImport::paste(Completion completion)
{
    return CanvasImageImporter::pasteBatch(pasteboard(), true, true, true, false, std::move(completion));
}

bool ImporterCanvasMediaImport::copy(const QList<CopiedImage>& images,
    const QList<std::shared_ptr<QMimeData>>& extraItems, std::function<void(QString)> onError,
    std::function<void()> completion)
{
    // The importer takes parallel lists: index i must describe the same image in all four, so each
    // image appends to every one.
    QList<CanvasImageAsset> assets;
    QList<CanvasPasteOrigin> origins;
    QList<QList<ElementAnnotation>> annotations;
    QList<QByteArray> records;
    for (const CopiedImage& image : images) {
        assets << image.asset;
        origins << image.origin;
        annotations << image.annotations;
        records << image.record;
    }
    return CanvasImageImporter::copyClipboard(assets, pasteboard(), origins, annotations, extraItems, std::move(onError),
        [completion = std::move(completion)](bool) {
            // Calling an empty std::function throws, so a caller may pass no completion.
            if (completion)
                completion();
        },
        records);
}

} // namespace quorvel
