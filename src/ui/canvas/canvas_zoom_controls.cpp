/*
 * Builds a floating bar of zoom buttons around a percentage label and forwards presses to
 * callbacks handed in from outside. The buttons are wired through makeButton(), which looks the
 * callback up in actions_ at press time, so setActions() may come after construction or be called
 * again. State comes back through setZoom() and setHasSelection(); a press by itself updates
 * nothing shown here. The background is painted by the outer widget, behind the panel that holds
 * the controls.
 */
#include "ui/canvas/canvas_zoom_controls.h"
#include "ui/canvas/floating_panel_layout.h"

#include "ui/canvas/canvas_toolbar.h"

#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/ui_interaction_trace.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorvel {

namespace {

constexpr QuorvelButtonStyle kTextStyle { QuorvelButtonKind::Ghost, QuorvelButtonSize::Regular,
    QuorvelButtonTone::OnDark };

// The panel's own widget: transparent, its parent paints the background.
class ZoomPanel : public QWidget {
public:
    using QWidget::QWidget;
};

QFont percentFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

QString CanvasZoomControls::percentText(double zoom)
{
    // A zoom of 0.667 gives 66.7, which rounds to 67 and reads "67%".
    const double percent = std::round(zoom * 100);
    // Converting NaN, infinity or a value beyond the range of qint64 is undefined, so these show a
    // dash instead; 1e15 lies well inside that range.
    if (!std::isfinite(percent) || std::abs(percent) > 1e15)
        return QStringLiteral("—%");
    return QString::number(qint64(percent)) + QLatin1Char('%');
}

CanvasZoomControls::CanvasZoomControls(QWidget* parent)
    : QWidget(parent)
    , panel_(new ZoomPanel(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // With a shadow margin of 5 the outer margins are 5, 4, 5 and 7, so this widget is 10 pixels
    // wider and 11 taller than panel_.
    auto* row = floatingPanelRow(this, panel_, kShadowMargin, kPadding, kSpacing);

    zoomOut_ = makeButton(QStringLiteral("Zoom out"), &Actions::zoomOut);
    zoomOut_->setStyle(kFloatingPanelIconStyle);
    zoomOut_->setSymbol(QStringLiteral("minus.magnifyingglass"));
    quorvelHelp(zoomOut_, QStringLiteral("Zoom out"), QStringLiteral(u"⌘-"));

    percent_ = new QLabel(panel_);
    percent_->setFont(percentFont());
    percent_->setAlignment(Qt::AlignCenter);
    percent_->setMinimumWidth(kLabelMinimumWidth);
    QPalette labelPalette = percent_->palette();
    labelPalette.setColor(QPalette::WindowText, QuorvelStyle::panelForeground.toColor());
    percent_->setPalette(labelPalette);
    // A press on the label goes on to the panel beneath it.
    percent_->setAttribute(Qt::WA_TransparentForMouseEvents);

    zoomIn_ = makeButton(QStringLiteral("Zoom in"), &Actions::zoomIn);
    zoomIn_->setStyle(kFloatingPanelIconStyle);
    zoomIn_->setSymbol(QStringLiteral("plus.magnifyingglass"));
    quorvelHelp(zoomIn_, QStringLiteral("Zoom in"), QStringLiteral(u"⌘+"));

    actualSize_ = makeButton(QStringLiteral("ActualSize"), &Actions::actualSize);
    actualSize_->setStyle(kTextStyle);
    actualSize_->setText(QStringLiteral("100%"));
    quorvelHelp(actualSize_, QStringLiteral(u"Actual size (⌘0)"));

    fitAll_ = makeButton(QStringLiteral("FitAll"), &Actions::fitAll);
    fitAll_->setStyle(kTextStyle);
    fitAll_->setText(QStringLiteral("Fit"));
    quorvelHelp(fitAll_, QStringLiteral(u"Fit all content (⇧⌘1)"));

    fitSelection_ = makeButton(QStringLiteral("FitSelection"), &Actions::fitSelection);
    fitSelection_->setStyle(kFloatingPanelIconStyle);
    fitSelection_->setSymbol(QStringLiteral("viewfinder"));
    // The tooltip sits on a holder around the button, so that it still
    // shows while the button is dimmed (disabled widgets get no hover).
    auto* fitSelectionHolder = new QWidget(panel_);
    auto* holderLayout = new QHBoxLayout(fitSelectionHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    fitSelection_->setParent(fitSelectionHolder);
    holderLayout->addWidget(fitSelection_);
    quorvelHelp(fitSelectionHolder, QStringLiteral(u"Fit selection (⇧⌘2)"));

    // List order is the order from left to right. The holder goes in rather than fitSelection_,
    // since adding the button itself would take it out of its holder.
    for (QWidget* w : std::initializer_list<QWidget*> { zoomOut_, percent_, zoomIn_,
             new CanvasPanelDivider(kDividerHeight, panel_), actualSize_,
             fitAll_, fitSelectionHolder })
        row->addWidget(w, 0, Qt::AlignVCenter);

    // These come last because they write to percent_ and fitSelection_, which have no value before
    // the lines above.
    setZoom(1);
    setHasSelection(false);
}

ImmediateButton* CanvasZoomControls::makeButton(const QString& actionName, std::function<void()> Actions::*action)
{
    auto* button = new ImmediateButton(PointerActivationPhase::MouseDown, panel_);
    // Pressing a button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAction([this, actionName, action] {
        UIInteractionTrace::action(actionName);
        // The member pointer picks one callback out of the current actions_; an empty one is
        // skipped, though the press has been traced by then.
        if (const auto& run = actions_.*action)
            run();
    });
    return button;
}

void CanvasZoomControls::setZoom(double zoom)
{
    zoom_ = zoom;
    percent_->setText(percentText(zoom));
}

void CanvasZoomControls::setHasSelection(bool hasSelection)
{
    hasSelection_ = hasSelection;
    fitSelection_->setEnabled(hasSelection);
}

void CanvasZoomControls::setActions(Actions actions)
{
    actions_ = std::move(actions);
}

void CanvasZoomControls::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The geometry of a direct child is already in this widget's coordinates. Painting here rather
    // than in panel_ leaves room for the shadow, which a child would clip at its own edge.
    paintFloatingPanel(painter, QRectF(panel_->geometry()), kCornerRadius);
}

} // namespace quorvel
