#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace quorvel {

class ImmediateButton;

// The floating zoom panel over the canvas: zoom out, the zoom as a
// percentage, zoom in, actual size, fit all and fit selection. It holds no
// state of its own: the canvas gives it the zoom, whether anything is
// selected and the five camera actions. Its buttons act on the raw press.
class CanvasZoomControls : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> zoomOut;
        std::function<void()> zoomIn;
        std::function<void()> actualSize;
        std::function<void()> fitAll;
        std::function<void()> fitSelection;
    };

    explicit CanvasZoomControls(QWidget* parent = nullptr);

    void setZoom(double zoom);
    void setHasSelection(bool hasSelection);
    void setActions(Actions actions);

    double zoom() const { return zoom_; }
    bool hasSelection() const { return hasSelection_; }

    // The zoom as shown: 100 × zoom rounded half away from zero, and "%".
    static QString percentText(double zoom);

    // The panel itself, inside the margin its shadow draws into: the area
    // to register as the canvas's zoom control.
    QWidget* panel() const { return panel_; }
    ImmediateButton* zoomOutButton() const { return zoomOut_; }
    ImmediateButton* zoomInButton() const { return zoomIn_; }
    ImmediateButton* actualSizeButton() const { return actualSize_; }
    ImmediateButton* fitAllButton() const { return fitAll_; }
    ImmediateButton* fitSelectionButton() const { return fitSelection_; }
    QLabel* percentLabel() const { return percent_; }

    static constexpr double kCornerRadius = 15;
    static constexpr int kPadding = 8;
    static constexpr int kSpacing = 5;
    static constexpr int kShadowMargin = 5;
    static constexpr int kLabelMinimumWidth = 42;
    static constexpr int kDividerHeight = 22;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImmediateButton* makeButton(const QString& actionName, std::function<void()> Actions::*action);

    double zoom_ = 1;
    bool hasSelection_ = false;
    Actions actions_;
    QWidget* panel_;
    ImmediateButton* zoomOut_;
    ImmediateButton* zoomIn_;
    ImmediateButton* actualSize_;
    ImmediateButton* fitAll_;
    ImmediateButton* fitSelection_;
    QLabel* percent_;
};

} // namespace quorvel
