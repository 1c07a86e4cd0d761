#pragma once

#include <optional>

#include "ui/controls/quorvel_tooltip_content.h"

#include <QFont>
#include <QList>
#include <QRectF>
#include <QWidget>

namespace quorvel {

// The tooltip's dark bubble: the title (wrapping past 300 points) and a row
// of key caps on its first line, on the chrome panel background with a soft
// shadow. Its widget includes a 6-point margin that the shadow draws into.
class QuorvelTooltipBubble : public QWidget {
    Q_OBJECT

public:
    // A see-through bubble with a soft shadow where the display can show
    // one (`WindowTranslucency::available()` when not given), else an opaque
    // panel filling its window.
    explicit QuorvelTooltipBubble(QWidget* parent = nullptr, std::optional<bool> translucent = std::nullopt);
    bool isTranslucent() const { return translucent_; }

    void setContent(const QuorvelTooltipContent& content);
    const QuorvelTooltipContent& content() const { return content_; }

    QSize sizeHint() const override;

    static constexpr double kMaxWidth = 300;
    static constexpr double kShadowMargin = 6;

    struct Layout {
        QSizeF size;        // the whole widget, margins included
        QRectF bubble;      // the visible bubble
        QRectF title;       // the wrapped title
        QList<QRectF> caps; // one per key
    };
    Layout layout() const;

    static QFont titleFont();
    static QFont capFont(const QString& key);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuorvelTooltipContent content_;
    bool translucent_ = true;
};

} // namespace quorvel
