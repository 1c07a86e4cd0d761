/*
 * Builds a small panel with two ways to bring in a font: a button that only passes the request for
 * files on, and a field whose text is checked before it leaves as a URL. Return in the field and
 * the "Add font" button both end in submit(), which either emits the checked address or shows the
 * error line. One instance serves many uses, so open() clears what the last use left behind.
 * Neither signal hides the panel here; only Escape does.
 */
#include "ui/canvas/font_capture_popover.h"

#include "elements/font_service_addresses.h"
#include "ui/controls/quorvel_button.h"
#include "values/web_address.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The label has no parent yet: the caller must add it to a layout, which hands it to the panel.
// `colour` is pasted into a style sheet, so a name, a hex value or an rgba() text will do.
QLabel* capturePopoverLabel(const QString& text, int pixelSize, QFont::Weight weight, const QString& colour)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    return label;
}

} // namespace

FontCapturePopover::FontCapturePopover(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("fontCapture"));
    // The selector matches the object name set above, so the two must change together. Selecting
    // by name also keeps the border off the labels, which are QFrames too.
    setStyleSheet(QStringLiteral("#fontCapture { background: #2b2e34; border-radius: 12px; border: 1px solid rgba(255,255,255,40); }"));
    setFixedWidth(350);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* mark = capturePopoverLabel(QStringLiteral("Aa"), 30, QFont::Light, QStringLiteral("#e0e3e6"));
    // Starting from the label's own font keeps the size and weight set above; only the family
    // changes.
    QFont serif = mark->font();
    serif.setFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
    mark->setFont(serif);
    header->addWidget(mark);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(capturePopoverLabel(QStringLiteral("Save a typeface."), 16, QFont::DemiBold, QStringLiteral("#e0e3e6")));
    titles->addWidget(capturePopoverLabel(QStringLiteral("Make room for your next typography idea."), 11, QFont::Normal,
                                          QStringLiteral("rgba(224,227,230,150)")));
    header->addLayout(titles);
    header->addStretch();
    // Adding the header to the installed column also gives its labels their parent.
    column->addLayout(header);

    auto* files = new QuorvelButton;
    files->setObjectName(QStringLiteral("importFontFiles"));
    files->setText(QStringLiteral("Import font files\u2026"));
    files->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Secondary, QuorvelButtonSize::Large, QuorvelButtonTone::OnDark});
    connect(files, &QuorvelButton::clicked, this, &FontCapturePopover::filesRequested);
    column->addWidget(files);

    auto* separator = capturePopoverLabel(QStringLiteral("OR FROM GOOGLE FONTS \u00b7 FONTSHARE"), 8, QFont::Normal,
                                          QStringLiteral("rgba(255,255,255,77)"));
    separator->setAlignment(Qt::AlignCenter);
    column->addWidget(separator);

    field_ = new QLineEdit;
    field_->setPlaceholderText(QStringLiteral("fonts.google.com/specimen/Inter"));
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(0,0,0,46); color: #e0e3e6; border: 1px solid "
                                         "rgba(255,255,255,23); border-radius: 9px; padding: 10px; font-size: 12px; }"));
    connect(field_, &QLineEdit::returnPressed, this, &FontCapturePopover::submit);
    column->addWidget(field_);
    error_ = capturePopoverLabel(QString(), 11, QFont::Normal, QStringLiteral("orange"));
    error_->setWordWrap(true);
    // A hidden label takes no room in the column, so the panel stays short until there is an
    // error.
    error_->hide();
    column->addWidget(error_);

    auto* footer = new QHBoxLayout;
    footer->addWidget(capturePopoverLabel(QStringLiteral("TTF \u00b7 OTF \u00b7 WOFF \u00b7 WOFF2"), 9, QFont::Normal,
                                          QStringLiteral("rgba(224,227,230,150)")));
    footer->addStretch();
    auto* add = new QuorvelButton;
    add->setObjectName(QStringLiteral("addFont"));
    add->setText(QStringLiteral("Add font"));
    add->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Primary, QuorvelButtonSize::Regular, QuorvelButtonTone::OnDark});
    connect(add, &QuorvelButton::clicked, this, &FontCapturePopover::submit);
    footer->addWidget(add);
    column->addLayout(footer);
    adjustSize();
    // Without an explicit hide, a child made before its parent is shown would appear along with
    // it.
    hide();
}

QString FontCapturePopover::error() const
{
    // The text of an old error stays in the label after it is hidden, so visibility decides. This
    // also gives an empty string while the whole panel is hidden.
    return error_->isVisible() ? error_->text() : QString();
}

void FontCapturePopover::open()
{
    field_->clear();
    error_->hide();
    // Comes after hiding the error, so that a panel that grew for a message shrinks back.
    adjustSize();
    show();
    raise();
    field_->setFocus();
}

std::optional<QUrl> FontCapturePopover::checkedAddress(const QString& text)
{
    const QString candidate = text.contains(QStringLiteral("://")) ? text : QStringLiteral("https://") + text;
    const std::optional<QUrl> url = validWebURL(candidate);
    if (!url || !isFontAddress(*url))
        return std::nullopt;
    return url;
}

void FontCapturePopover::submit()
{
    const std::optional<QUrl> url = checkedAddress(field_->text());
    if (!url) {
        error_->setText(refusedMessage());
        error_->show();
        // The width is fixed, so the panel grows downwards to fit the wrapped message.
        adjustSize();
        return;
    }
    Q_EMIT urlSubmitted(*url);
}

void FontCapturePopover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        // Returning without the base class leaves the event accepted, so the same Escape does not
        // travel on to the parent widget.
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace quorvel
