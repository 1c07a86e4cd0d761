#pragma once

#include "canvas_engine/canvas_frame_clock.h"
#include "canvas_engine/canvas_geometry_node.h"
#include "canvas_engine/canvas_interaction.h"
#include "canvas_engine/canvas_motion_session.h"
#include "document/canvas_document.h"

#include <QHash>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quorvel {

// The lab's settings, read once from the process environment.
struct CanvasLayoutLabSettings {
    QString engine = QStringLiteral("new");
    QString scenario = QStringLiteral("chain");
    int count = 4;
    bool rich = false;
    std::optional<QString> output;
    bool record = false;

    // `lookup` answers a variable's value, nothing when it is unset.
    static CanvasLayoutLabSettings read(const std::function<std::optional<QString>(const char*)>& lookup);
    static CanvasLayoutLabSettings fromEnvironment();
    // A decimal integer with an optional sign; anything else is 4.
    static int parseCount(const QString& text);
};

// Text forms of the lab's outputs.
struct CanvasLayoutLabFormat {
    // The shortest decimal that reads back to `value`; whole values keep
    // one zero decimal ("340.0").
    static QString number(double value);
    // The value at index min(n − 1, ⌊(n − 1) × q⌋) of the sorted values.
    static double percentile(std::vector<double> values, double q);
    static QString geometryRow(int frame, double time, int item, const CanvasRect& rect);
    static QString percentiles(const char* label, const std::vector<double>& values);
    static constexpr const char* geometryHeader = "frame,time,item,x,y,width,height";
};

// One run of the layout lab: a fixed scene of note cards, a scripted drag
// of the first card replayed through one of the drag engines, the work of
// every frame timed, and a report and a per-frame geometry trace at the end.
// Main thread only.
class CanvasLayoutLabRun final : public QObject {
    Q_OBJECT
public:
    static constexpr double runSeconds = 7.3;
    static constexpr double commitTime = 6.1;
    static constexpr int tracedCards = 16;

    explicit CanvasLayoutLabRun(CanvasLayoutLabSettings settings,
        std::unique_ptr<CanvasFrameTickSource> ticks = nullptr, QObject* parent = nullptr);
    ~CanvasLayoutLabRun() override;

    // The scene's rectangles for a scenario and count.
    static QList<QRectF> sceneRectangles(const QString& scenario, int count);
    static QList<CanvasElement> sceneElements(const QList<QRectF>& rectangles);
    // Where the first card is dragged at run time `t`.
    static QPointF scriptedTarget(double t);

    // Starts a recording of the lab window into directory/filename: the
    // closure that stops it, or the reason it could not start.
    using RecorderStart = std::function<std::variant<std::function<void()>, QString>(const QString& directory,
        const QString& filename)>;
    void setRecorder(RecorderStart recorder) { recorder_ = std::move(recorder); }

    void start();
    void startManual();
    void stopRecording();
    // A drag of the first card by hand in the simple views (translation in
    // canvas points).
    void drag(QSizeF translation, bool beginning, bool ended);
    // One scripted frame `dt` seconds after the previous one.
    void tick(double dt);

    const CanvasLayoutLabSettings& settings() const { return settings_; }
    const QString& mode() const { return settings_.engine; }
    const QList<CanvasElement>& elements() const { return elements_; }
    const std::vector<std::shared_ptr<CanvasGeometryNode>>& nodes() const { return nodes_; }
    CanvasDocument& document() { return *document_; }
    CanvasInteraction& integrated() { return *integrated_; }
    const QString& status() const { return status_; }
    const QStringList& geometryRows() const { return geometryRows_; }
    const std::vector<double>& durations() const { return durations_; }
    int frames() const { return frames_; }
    double elapsed() const { return elapsed_; }
    bool finished() const { return finished_; }
    QString report() const;

Q_SIGNALS:
    void statusChanged(const QString& status);

private:
    void setStatus(const QString& status);
    void finish();
    void snapshot(const QList<CanvasElement>& elements);
    void beginRecording(bool manual);
    void manualTick(double dt);
    void tickIntegrated(double t, double dt, const CanvasElement& target);
    void commitIntegrated(const QHash<QUuid, CanvasElement>& layout);
    void writeNodes(const std::vector<int>& changed);

    CanvasLayoutLabSettings settings_;
    bool regrab_ = false;
    QList<CanvasElement> elements_;
    std::vector<std::shared_ptr<CanvasGeometryNode>> nodes_;
    std::unique_ptr<CanvasDocument> document_;
    std::unique_ptr<CanvasInteraction> integrated_;
    bool committed_ = false;
    std::optional<CanvasElement> regrabBase_;
    double regrabStart_ = 0;
    bool regrabDone_ = false;
    QString status_ = QStringLiteral("Ready");
    std::unique_ptr<CanvasMotionSession> motion_;
    CanvasFrameClock* clock_ = nullptr;
    double elapsed_ = 0;
    int frames_ = 0;
    bool finished_ = false;
    std::vector<double> durations_;
    std::vector<double> intervals_;
    QStringList geometryRows_;
    std::function<void()> stopRecording_;
    RecorderStart recorder_;
};

} // namespace quorvel
