#pragma once

#include "values/canvas_image_asset.h"
#include "values/canvas_paste_origin.h"
#include "values/canvas_imported_content.h"

#include <QList>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace quorvel {

class Pasteboard;

// What the canvas needs from media import, as one seam a host may replace:
// turning files, drops and the clipboard into contents, and writing copied
// elements to the clipboard. Every import calls its completion exactly
// once, on the main thread, with the successful contents in input order and
// the error texts.
class CanvasMediaImport {
public:
    using Completion = std::function<void(QList<CanvasImportedContent> contents, QStringList errors)>;

    virtual ~CanvasMediaImport() = default;

    virtual void importFiles(const QList<QUrl>& files, Completion completion) = 0;
    // A drop: files, images, addresses; plain text only when asked.
    virtual void importDrop(const QMimeData& data, bool includePlainText, Completion completion) = 0;
    // False, without calling the completion, when nothing on the clipboard
    // can be imported.
    virtual bool paste(Completion completion) = 0;

    struct CopiedImage {
        CanvasImageAsset asset;
        CanvasPasteOrigin origin;
        QList<ElementAnnotation> annotations;
        // The card's record (CopiedElementItem), so that it pastes back the same.
        QByteArray record;
    };
    // Writes images and the texts of other copied elements to the
    // clipboard. False when there is nothing to write.
    virtual bool copy(const QList<CopiedImage>& images, const QList<std::shared_ptr<QMimeData>>& extraItems,
        std::function<void(QString)> onError, std::function<void()> completion) = 0;
};

// The media library's importer over a clipboard (the desktop's by default).
class ImporterCanvasMediaImport final : public CanvasMediaImport {
public:
    explicit ImporterCanvasMediaImport(Pasteboard* pasteboard = nullptr);

    void importFiles(const QList<QUrl>& files, Completion completion) override;
    void importDrop(const QMimeData& data, bool includePlainText, Completion completion) override;
    bool paste(Completion completion) override;
    bool copy(const QList<CopiedImage>& images, const QList<std::shared_ptr<QMimeData>>& extraItems,
        std::function<void(QString)> onError, std::function<void()> completion) override;

private:
    Pasteboard& pasteboard() const;

    Pasteboard* pasteboard_ = nullptr;
};

} // namespace quorvel
