#pragma once

#include "ui/controls/immediate_anchored_button.h"
#include "ui/controls/immediate_menu_presenter.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace quorvel {

class QuorvelTooltipModifier;

// The find panel's drop-down for one value of a small set: the symbol, the
// current value's label in the accent colour and a chevron; the title as
// tooltip and first in the accessible name. Pressing it opens a menu of
// every option with the current one checked; choosing one hands its
// position to `chosen`.
class ReferenceSearchMenu : public ImmediateAnchoredButton {
    Q_OBJECT

public:
    ReferenceSearchMenu(const QString& title, const QString& symbol, QWidget* parent = nullptr);

    // The options' labels in menu order and the current value's label (which
    // need not be among them: then no entry is checked).
    void setOptions(const QStringList& labels, const QString& current);
    void setChosen(std::function<void(int index)> chosen) { chosen_ = std::move(chosen); }

    QString title() const { return title_; }
    QString currentLabel() const { return current_; }
    // The menu pressing the control opens.
    std::vector<ImmediateMenuEntry> entries() const;

private:
    void relabel();

    QString title_;
    QString symbol_;
    QStringList labels_;
    QString current_;
    std::function<void(int)> chosen_;
    QuorvelTooltipModifier* tooltip_ = nullptr;
};

} // namespace quorvel
