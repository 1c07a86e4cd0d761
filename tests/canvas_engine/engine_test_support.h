#pragma once

#include "canvas_engine/canvas_frame_tick_source.h"
#include "canvas_engine/canvas_rect.h"
#include "values/canvas_element.h"

#include <QList>
#include <QUuid>

#include <ostream>
#include <random>

// Readable failure messages for geometry values.
inline void PrintTo(const QPointF& p, std::ostream* os)
{
    *os << "(" << p.x() << ", " << p.y() << ")";
}

inline void PrintTo(const QSizeF& s, std::ostream* os)
{
    *os << s.width() << " x " << s.height();
}

namespace quorvel {

inline void PrintTo(const CanvasPoint& p, std::ostream* os)
{
    *os << "(" << p.x << ", " << p.y << ")";
}

inline void PrintTo(const CanvasSize& s, std::ostream* os)
{
    *os << s.width << " x " << s.height;
}

inline void PrintTo(const CanvasRect& r, std::ostream* os)
{
    *os << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

inline void PrintTo(const CanvasElement& e, std::ostream* os)
{
    *os << "element at (" << e.position.x() << ", " << e.position.y() << ") " << e.size.width() << " x "
        << e.size.height() << " z " << e.zIndex;
}

} // namespace quorvel

namespace quorvel::enginetest {

// A note element with the given rectangle; ids are random unless given.
inline CanvasElement makeElement(double x, double y, double w, double h, qint64 z = 0, QUuid id = QUuid())
{
    CanvasElement e(QPointF(x, y), QSizeF(w, h), z, CanvasElementKind::note(QStringLiteral("n")));
    if (!id.isNull())
        e.id = id;
    return e;
}

// An id whose text is the given 36 characters.
inline QUuid idFromText(const char* text)
{
    return QUuid::fromString(QLatin1String(text));
}

// Random rectangles on a board of the given extent, sizes 8..200.
inline CanvasRect randomRect(std::mt19937& rng, double extent)
{
    std::uniform_real_distribution<double> pos(0, extent);
    std::uniform_int_distribution<int> size(1, 25);
    return {std::round(pos(rng)), std::round(pos(rng)), 8.0 * size(rng), 8.0 * size(rng)};
}

// A refresh source the test fires by hand.
class ScriptedTicks final : public CanvasFrameTickSource {
public:
    explicit ScriptedTicks(bool canStart = true) : canStart_(canStart) {}
    bool start(Sink sink) override
    {
        if (!canStart_)
            return false;
        sink_ = std::move(sink);
        ++starts;
        return true;
    }
    void stop() override { sink_ = nullptr; }
    bool running() const { return static_cast<bool>(sink_); }
    void refresh(double time)
    {
        if (sink_)
            sink_(time);
    }
    int starts = 0;

private:
    bool canStart_;
    Sink sink_;
};

} // namespace quorvel::enginetest
