/*
 * Lays a dimmed overlay over its host, with a centred card of three start buttons and a skip
 * button. The buttons, a click on the dimmed area and Esc all end in one of two callbacks given at
 * construction; the overlay does not hide itself, so that is left to the callbacks' owner. Esc
 * arrives by two routes: through the overlay's own event handlers while it has the focus, and
 * through an application-wide event filter while another widget of the same window has it.
 * placeCard() centres the card at construction and again on each resize.
 */
#include "ui/onboarding/onboarding_style.h"
#include "ui/onboarding/welcome_view.h"

#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/symbol_icons.h"
#include "ui/onboarding/parent_fill.h"

#include <QHBoxLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kWelcomeCardRadius = 16;
constexpr double kWelcomeStartCardRadius = 12;
constexpr double kWelcomeStartCardInset = 14;
constexpr double kWelcomeStartCardMinimumHeight = 104;
constexpr double kWelcomeStartCardSpacing = 12;
// The icon is drawn 20 high inside this taller frame. makePathCard() uses the same frame and gaps
// for measuring and for painting, so the two must change together.
constexpr double kWelcomeSymbolFrame = 26;
constexpr double kWelcomeStartCardGap = 6;
constexpr int kWelcomeLeadingInset = 30;
constexpr int kWelcomeTopInset = 28;
constexpr int kWelcomeBottomInset = 18;


// Height of `text` wrapped to `width` in `f`.
void drawWelcomeText(QPainter& painter, const QString& text, const QFont& f, const QRectF& rect)
{
    // Only the font is set here; the text takes the pen the caller has chosen.
    painter.setFont(f);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

// The paper card: it takes the presses between its controls, so that they
// do nothing.
class WelcomePaperCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QuorvelStyle::paper.toColor());
        painter.drawRoundedRect(shape, kWelcomeCardRadius, kWelcomeCardRadius);
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.08f), 1));
        painter.setBrush(Qt::NoBrush);
        // Insetting by half the pen's width keeps the whole hairline inside the widget, and the
        // radius shrinks by the same amount so that the curves stay parallel.
        painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), kWelcomeCardRadius - 0.5, kWelcomeCardRadius - 0.5);
    }
    // An ignored mouse event would travel on to the overlay behind the card.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

} // namespace

const QString& WelcomeView::title()
{
    static const QString text = QStringLiteral("Welcome to Quorvel");
    return text;
}

WelcomeView::WelcomeView(QWidget* host, std::function<void(Path)> onChoose, std::function<void()> onSkip)
    : QWidget(host)
    , onChoose_(std::move(onChoose))
    , onSkip_(std::move(onSkip))
{
    setObjectName(QStringLiteral("welcome.overlay"));
    // The overlay paints a translucent fill itself, so the host's content must remain visible
    // beneath it.
    setAttribute(Qt::WA_NoSystemBackground);
    card_ = new WelcomePaperCard(this);
    card_->setObjectName(QStringLiteral("welcome.card"));
    card_->setAccessibleName(title());
    // With the width fixed, only the height follows the content when placeCard() adjusts the size.
    card_->setFixedWidth(int(kCardWidth));

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(kWelcomeLeadingInset, kWelcomeTopInset, kWelcomeLeadingInset, kWelcomeBottomInset);
    column->setSpacing(0);
    auto* heading = new QLabel(title(), card_);
    heading->setObjectName(QStringLiteral("welcome.title"));
    heading->setFont(OnboardingStyle::font(22, QFont::DemiBold));
    heading->setStyleSheet(QStringLiteral("color: rgba(26, 26, 31, 230);"));
    column->addWidget(heading);
    column->addSpacing(5);
    auto* subtitle = new QLabel(
        QStringLiteral("Keep the references behind your work in one calm place. Where would you like to start?"), card_);
    subtitle->setObjectName(QStringLiteral("welcome.subtitle"));
    subtitle->setWordWrap(true);
    subtitle->setFont(OnboardingStyle::font(13.5));
    subtitle->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 140);"));
    column->addWidget(subtitle);
    column->addSpacing(20);

    auto* row = new QHBoxLayout();
    row->setSpacing(int(kWelcomeStartCardSpacing));
    row->setContentsMargins(0, 0, 0, 0);
    // The three calls append to paths_ in turn, and pathCard() uses the numeric value of a Path as
    // the index. Their order here must therefore match the order of the Path values.
    makePathCard(QStringLiteral("square.stack.3d.up"), QStringLiteral("Blank board"),
                 QStringLiteral("Start collecting notes, images, colors and links right away."), QStringLiteral("welcome.blank"),
                 Path::BlankBoard);
    makePathCard(QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("Explore a sample"),
                 QStringLiteral("A small board to poke at: pins, colors and search."), QStringLiteral("welcome.sample"), Path::Sample);
    makePathCard(QStringLiteral("tray.fill"), QStringLiteral("Collect in the Waiting Room"),
                 QStringLiteral("Save things now, sort them into boards later."), QStringLiteral("welcome.inbox"), Path::Inbox);
    // Equal stretch factors share the row evenly, which matches the width makePathCard() assumes
    // when it wraps the text.
    for (ImmediateButton* card : paths_)
        row->addWidget(card, 1);
    column->addLayout(row);
    column->addSpacing(16);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(0, 0, 0, 0);
    auto* hint = new QLabel(QStringLiteral("Esc to skip. Replay anytime from Help."), card_);
    hint->setObjectName(QStringLiteral("welcome.hint"));
    hint->setFont(OnboardingStyle::font(11.5));
    hint->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 140);"));
    footer->addWidget(hint);
    footer->addStretch(1);
    skip_ = new ImmediateButton(PointerActivationPhase::MouseDown, card_);
    skip_->setObjectName(QStringLiteral("welcome.skip"));
    skip_->setStyle(QuorvelButtonStyle {QuorvelButtonKind::Ghost, QuorvelButtonSize::Regular, QuorvelButtonTone::Automatic});
    skip_->setText(QStringLiteral("Skip"));
    // The callback is tested at press time, so an empty one makes the button do nothing.
    skip_->setAction([this] { if (onSkip_) onSkip_(); });
    footer->addWidget(skip_);
    column->addLayout(footer);

    // Esc skips: the overlay holds the focus and claims the key ahead of the
    // window's own Esc shortcuts.
    setFocusPolicy(Qt::StrongFocus);
    // Wherever the window's keyboard focus went (the sidebar's filter, the
    // canvas), Esc while the welcome shows is the welcome's.
    qApp->installEventFilter(this);

    new ParentFill(this);
    // The card gets its place before the first resize event, and the overlay is then raised above
    // the host's existing children.
    placeCard();
    raise();
}

// Builds one start card, wires its press to onChoose_ and appends it to paths_. The height is
// worked out in advance from the wrapped texts, because the label is painted by hand and the
// button is given its size along with the painter.
ImmediateButton* WelcomeView::makePathCard(const QString& symbol, const QString& title, const QString& detail, const QString& id,
                                           Path path)
{
    auto* card = new ImmediateButton(PointerActivationPhase::MouseDown, card_);
    card->setObjectName(id);
    card->setAccessibleName(title);
    card->setStyle(QuorvelRowButtonStyle {QuorvelButtonTone::Automatic, kWelcomeStartCardRadius});
    // Three cards share the row's width equally.
    const double width = (kCardWidth - 2 * kWelcomeLeadingInset - 2 * kWelcomeStartCardSpacing) / 3;
    // The width is (600 - 60 - 24) / 3 = 172, which leaves 144 for the text between the insets.
    const double textWidth = width - 2 * kWelcomeStartCardInset;
    const QFont titleFont = OnboardingStyle::font(13.5, QFont::DemiBold);
    const QFont detailFont = OnboardingStyle::font(12);
    const double content = kWelcomeSymbolFrame + kWelcomeStartCardGap + OnboardingStyle::wrappedHeight(title, titleFont, textWidth) + kWelcomeStartCardGap
        + OnboardingStyle::wrappedHeight(detail, detailFont, textWidth);
    // For a title 17 high and a detail 45 high, the content is 26 + 6 + 17 + 6 + 45 = 100. With
    // both insets that makes 128, which exceeds the minimum of 104.
    const double height = std::max(kWelcomeStartCardMinimumHeight, content + 2 * kWelcomeStartCardInset);
    // The painter runs long after this function has returned, so it captures its texts, fonts and
    // width by value.
    card->setLabelPainter(
        [symbol, title, detail, titleFont, detailFont, textWidth](QPainter& painter, const QRectF& rect, const QColor&) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(rect, kWelcomeStartCardRadius, kWelcomeStartCardRadius);
            painter.fillPath(shape, Qt::white);
            painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.09f), 1));
            painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kWelcomeStartCardRadius - 0.5, kWelcomeStartCardRadius - 0.5);
            double y = rect.top() + kWelcomeStartCardInset;
            const double x = rect.left() + kWelcomeStartCardInset;
            // The pixmap is requested for the device's pixel ratio so that it is sharp on dense
            // screens. It sits 3 down in its 26 frame and is flush left with the text.
            const QPixmap icon = SymbolIcons::pixmap(symbol, QuorvelStyle::accent.light.toColor(), 20, painter.device()->devicePixelRatioF());
            if (!icon.isNull())
                painter.drawPixmap(QPointF(x, y + (kWelcomeSymbolFrame - 20) / 2), icon);
            // The step is the same when no icon was found, so the texts keep their position.
            y += kWelcomeSymbolFrame + kWelcomeStartCardGap;
            painter.setPen(OnboardingStyle::primaryText());
            // The title is measured again with the same font and width as in the height
            // calculation, so the detail starts where the reserved space expects it.
            const double titleHeight = OnboardingStyle::wrappedHeight(title, titleFont, textWidth);
            drawWelcomeText(painter, title, titleFont, QRectF(x, y, textWidth, titleHeight + 2));
            y += titleHeight + kWelcomeStartCardGap;
            painter.setPen(OnboardingStyle::secondaryText());
            // The detail gets all the height left in the card, which may be more than it needs
            // when a taller neighbour stretches the row.
            drawWelcomeText(painter, detail, detailFont, QRectF(x, y, textWidth, rect.bottom() - y));
            painter.restore();
        },
        QSizeF(width, height));
    card->setAction([this, path] { if (onChoose_) onChoose_(path); });
    paths_.append(card);
    return card;
}

ImmediateButton* WelcomeView::pathCard(Path path) const
{
    // An index outside the list gives a null pointer.
    return paths_.value(int(path));
}

void WelcomeView::placeCard()
{
    card_->adjustSize();
    // In a 1000 × 700 overlay, a card 300 high lands at (200, 200). If the overlay is shorter than
    // the card, the top is held at 0 so that the heading stays visible and the lower end is cut
    // off.
    card_->move((width() - card_->width()) / 2, std::max(0, (height() - card_->height()) / 2));
}

// Qt asks the focused widget with a ShortcutOverride before it matches shortcuts. Accepting it
// makes Esc arrive as an ordinary key press, which keyPressEvent() turns into a skip.
bool WelcomeView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Installed on the application, this sees the events of other widgets before they do. Qt removes
// the filter when the overlay is destroyed.
bool WelcomeView::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // A hidden overlay must let Esc through to the rest of the window.
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !isVisible())
        return false;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Other windows, such as dialogs, keep their own Esc. The overlay itself is left out because
    // event() and keyPressEvent() already serve it.
    if (!widget || widget->window() != window() || widget == this)
        return false;
    event->accept();
    // One press of Esc can pass here twice, first as ShortcutOverride and then as KeyPress.
    // Skipping on the second alone runs the callback once, and returning true keeps the key from
    // the focused widget.
    if (type == QEvent::KeyPress && onSkip_)
        onSkip_();
    return true;
}

void WelcomeView::keyPressEvent(QKeyEvent* event)
{
    // Without a callback, Esc takes the default handling like other keys.
    if (event->key() == Qt::Key_Escape && onSkip_) {
        onSkip_();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WelcomeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

void WelcomeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(kBackdropOpacity)));
    // A soft shadow under the card, 12 points down.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF card = QRectF(card_->geometry()).translated(0, 12);
    // Eight translucent shapes are laid over each other from the widest to the narrowest, so the
    // darkness builds up towards the card. The outermost spreads 28 with an opacity of about
    // 0.004, the innermost 3.5 with about 0.033. The card is a child widget and is painted on top
    // afterwards.
    for (int i = 8; i >= 1; --i) {
        const double spread = i * 3.5;
        painter.setBrush(QColor::fromRgbF(0, 0, 0, float(0.3 / 8 * (1.0 - i / 9.0))));
        painter.drawRoundedRect(card.adjusted(-spread, -spread, spread, spread), kWelcomeCardRadius + spread, kWelcomeCardRadius + spread);
    }
}

void WelcomeView::mousePressEvent(QMouseEvent* event)
{
    // The start of the click is remembered so that a press on the card that ends on the backdrop
    // does not skip. Accepting the event keeps it from the host beneath.
    pressedOnBackdrop_ = !card_->geometry().contains(event->position().toPoint());
    event->accept();
}

void WelcomeView::mouseReleaseEvent(QMouseEvent* event)
{
    // A single click on the dimmed area skips.
    const bool onBackdrop = !card_->geometry().contains(event->position().toPoint());
    if (pressedOnBackdrop_ && onBackdrop && onSkip_)
        onSkip_();
    // Clearing the flag makes the next release depend on a new press.
    pressedOnBackdrop_ = false;
    event->accept();
}

} // namespace quorvel
