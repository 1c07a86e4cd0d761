#pragma once

#include "ui/controls/quorvel_tooltip_content.h"

#include <QObject>
#include <QUuid>

#include <optional>

class QWidget;

namespace quorvel {

// Gives a widget the shared tooltip: hovering it asks the tooltip
// controller to show `text` (with the shortcut's key caps) after the
// delay; leaving, hiding or destroying it withdraws the tooltip. Works on
// disabled widgets too.
class QuorvelTooltipModifier : public QObject {
    Q_OBJECT

public:
    QuorvelTooltipModifier(QWidget* target, const QString& text, const std::optional<QString>& shortcut);
    ~QuorvelTooltipModifier() override;

    void setText(const QString& text, const std::optional<QString>& shortcut = std::nullopt);
    QuorvelTooltipContent content() const { return QuorvelTooltipContent(text_, shortcut_); }
    const QUuid& id() const { return id_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* target_;
    QString text_;
    std::optional<QString> shortcut_;
    QUuid id_;
};

// Attaches the shared tooltip to `widget` (replacing an earlier one) and
// returns it.
QuorvelTooltipModifier* quorvelHelp(QWidget* widget, const QString& text,
    const std::optional<QString>& shortcut = std::nullopt);

} // namespace quorvel
