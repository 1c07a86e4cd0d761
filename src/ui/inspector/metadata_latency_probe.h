#pragma once

#include <QWidget>

namespace quorvel {

// An invisible, zero-size stand-in for a surface whose drawing completes a
// latency measurement: it reports each update of what the surface shows,
// asks for a draw while a sample is pending, and reports the surface's
// paints (it watches its parent's paint events, as a zero-size widget
// never paints itself). Takes no clicks.
class MetadataLatencyProbe final : public QWidget {
    Q_OBJECT

public:
    MetadataLatencyProbe(const QString& surface, QWidget* parent);

    void update(const QString& surface, const QString& revision);
    const QString& surface() const { return surface_; }
    const QString& revision() const { return revision_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString surface_;
    QString revision_;
};

// Feeds the latency trace with the time of every input event the
// application receives (once per process).
void installMetadataLatencyInputRecorder();

} // namespace quorvel
