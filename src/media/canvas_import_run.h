#pragma once

#include "media/canvas_image_importer.h"
#include "values/canvas_imported_content.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace quorvel {

class Clock;

// The machinery every import shares: per-item time-outs, byte budgets
// charged in finishing order, and one completion with the results in input
// order.
class CanvasImportRun {
public:
    // Runs `loaders` (started on the calling thread, the main thread). Each
    // item has `timeoutSeconds` (not finite: 30; below 0.001: 0.001),
    // counted from the start of the run, so an item waiting for the image
    // queue spends its own time. `clock` drives the time-outs (the system
    // clock when null).
    static void run(QList<ImportItemLoader> loaders, QStringList initialErrors, double timeoutSeconds,
                    ImportCompletion completion, std::shared_ptr<Clock> clock = nullptr);

    // The queue "Quorvel image import and copy": reading image files,
    // validating image bytes and building copies, two at a time.
    static QThreadPool& imageWorkers();
    // Runs `work` on the image queue.
    static void onImageWorkers(std::function<void()> work);
};

} // namespace quorvel
