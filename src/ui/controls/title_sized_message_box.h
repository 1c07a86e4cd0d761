#pragma once

#include <QMessageBox>

namespace quorvel {

// A message box at least as wide as its window title needs. A message box
// sizes itself for its text alone, which leaves a window manager too little
// title bar for a title longer than the text's lines ("Abo…vel").
class TitleSizedMessageBox : public QMessageBox {
    Q_OBJECT

public:
    using QMessageBox::QMessageBox;

    // Room a window manager's title bar takes beside the title (buttons,
    // margins), so the whole title shows above a box this narrow.
    static constexpr int kTitleBarRoom = 160;
    // The width a box with this title keeps at least.
    static int widthForTitle(const QString& title);

protected:
    // The box sizes itself as it shows and again on every layout request
    // (a window manager's frame, a font change): the title's room is added
    // after each.
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void widenForTitle();
};

} // namespace quorvel
