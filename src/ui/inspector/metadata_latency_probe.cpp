/*
 * Ties a surface's updates and paints to the shared latency trace. update() stores the surface and
 * revision and, while a sample is pending, requests a repaint of the parent; the event filter on
 * that parent then reports the same pair as drawn. A separate process-wide observer passes input
 * times to the trace.
 */
#include "ui/inspector/metadata_latency_probe.h"

#include "inspector/metadata_latency_trace.h"
#include "ui/controls/input_monitor.h"

#include <QCoreApplication>
#include <QEvent>

namespace quorvel {

MetadataLatencyProbe::MetadataLatencyProbe(const QString& surface, QWidget* parent)
    : QWidget(parent)
    , surface_(surface)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    if (parent)
        parent->installEventFilter(this);
}

void MetadataLatencyProbe::update(const QString& surface, const QString& revision)
{
    surface_ = surface;
    revision_ = revision;
    MetadataLatencyTrace::updated(surface_, revision_);
    if (MetadataLatencyTrace::hasPending() && parentWidget())
        parentWidget()->update();
}

bool MetadataLatencyProbe::eventFilter(QObject* watched, QEvent* event)
{
    // Delivers the paint itself so that drawn() runs after it; returning the result, normally
    // true, keeps Qt from delivering the event again.
    if (watched == parentWidget() && event->type() == QEvent::Paint && MetadataLatencyTrace::hasPending()) {
        // Report after the surface has painted this frame.
        const bool handled = watched->event(event);
        MetadataLatencyTrace::drawn(surface_, revision_);
        return handled;
    }
    return false;
}

void installMetadataLatencyInputRecorder()
{
    static bool installed = false;
    // Without an application object the flag stays false, so a later call can still install the
    // observer.
    if (installed || !QCoreApplication::instance())
        return;
    installed = true;
    InputMonitor::shared().add(InputMonitor::kObserverPriority, nullptr, [](const InputEvent& event) {
        using Kind = MetadataLatencyTrace::InputEvent::Kind;
        Kind kind = Kind::Other;
        if (event.isLeftDown())
            kind = Kind::LeftMouseDown;
        else if (event.isLeftUp())
            kind = Kind::LeftMouseUp;
        else if (event.type == InputEvent::Type::KeyDown)
            kind = Kind::KeyDown;
        MetadataLatencyTrace::recordInputEvent(kind, event.receivedAt);
        return false;
    });
}

} // namespace quorvel
