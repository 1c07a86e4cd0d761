/*
 * Builds and draws the small text that tells who added an element and on which day, and opens the
 * element's web address on a left click. The text and the link are worked out once, in the
 * constructor, from the same webSource call chain, so the line names a host exactly when there is
 * a link to open. Sizing and painting both go through layoutText, which keeps the height the
 * layout reserves equal to the height that is drawn.
 */
#include "ui/inspector/provenance_line.h"

#include "ai/write/ai_client_name.h"
#include "ui/controls/symbol_icons.h"
#include "values/web_address.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTextLine>

#include <cmath>

namespace quorvel {

namespace {

QFont lineFont()
{
    QFont font;
    font.setPointSizeF(ProvenanceLine::kTextSize);
    return font;
}

QColor secondary(const QWidget* widget)
{
    QColor colour = widget->palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6f);
    return colour;
}

// QDesktopServices fails on a bare window manager with no portal running;
// xdg-open still finds a browser there.
void openInBrowser(const QUrl& url)
{
    // The address goes to xdg-open as one argument with no shell in between, so characters such as
    // & in a query need no quoting.
    if (!QDesktopServices::openUrl(url))
        QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace

ProvenanceLine::ProvenanceLine(const ElementProvenance& provenance, QWidget* parent)
    : QWidget(parent)
    , text_(textFor(provenance))
    , link_(webSource(provenance))
{
    setObjectName(QStringLiteral("inspector.provenance"));
    setAccessibleName(text_.text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (link_)
        setCursor(Qt::PointingHandCursor);
}

std::optional<QString> ProvenanceLine::source(const ElementProvenance& provenance)
{
    // The first source that is set wins, whatever its scheme: with a file in fetchedFrom, a web
    // address in assetURL is not tried and the line reads "Added by".
    if (provenance.fetchedFrom)
        return provenance.fetchedFrom;
    return provenance.assetURL;
}

std::optional<QUrl> ProvenanceLine::webSource(const ElementProvenance& provenance)
{
    const auto text = source(provenance);
    if (!text)
        return std::nullopt;
    return validWebURL(*text);
}

ProvenanceLine::Text ProvenanceLine::textFor(const ElementProvenance& provenance)
{
    const QString client = aiClientDisplayName(provenance.client);
    const QLocale locale;
    // The day is taken after the change to local time: an element made at 23:30 UTC on Mar 4 reads
    // Mar 5 for a user two hours ahead.
    const QString date = locale.toString(provenance.createdAt.toLocalTime().date(), QStringLiteral("MMM d"));
    Text text;
    // A host is only meaningful for http(s); files and other schemes get
    // the plain wording.
    if (const auto web = webSource(provenance)) {
        const QString host = web->host().remove(QStringLiteral("www."));
        text.text = QStringLiteral("Collected by ") + client + QStringLiteral(" from ");
        // Read before the host is appended, so it is the index of the host's first character:
        // "Collected by Claude from " gives 25.
        text.hostStart = int(text.text.size());
        text.hostLength = int(host.size());
        text.text += host + QStringLiteral(" · ") + date;
        return text;
    }
    text.text = QStringLiteral("Added by ") + client + QStringLiteral(" · ") + date;
    return text;
}

double ProvenanceLine::textLeft() const
{
    // Where the text begins: 10 for the symbol, 5 for the gap and 2 more, so 17.
    return kSymbolSize + kSpacing + 2;
}

double ProvenanceLine::layoutText(QTextLayout& layout, double width) const
{
    layout.setText(text_.text);
    layout.setFont(lineFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    if (text_.hostStart >= 0) {
        QTextLayout::FormatRange range;
        range.start = text_.hostStart;
        range.length = text_.hostLength;
        range.format.setFontUnderline(true);
        layout.setFormats({range});
    }
    layout.beginLayout();
    double y = 0;
    // Text past the second line gets no QTextLine, so it is neither drawn nor counted in the
    // height.
    for (int i = 0; i < kMaxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A widget narrower than textLeft() gives a negative width here; the floor of 1 keeps the
        // line width positive.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

int ProvenanceLine::heightForWidth(int width) const
{
    QTextLayout layout;
    return int(std::ceil(layoutText(layout, width - textLeft())));
}

QSize ProvenanceLine::sizeHint() const
{
    const QFontMetricsF metrics(lineFont());
    // One pixel beyond the rounded-up width. Past 280 the hint stops growing and the text wraps,
    // so the height is asked for at the capped width.
    const int width = int(std::ceil(textLeft() + metrics.horizontalAdvance(text_.text))) + 1;
    return QSize(std::min(width, 280), heightForWidth(std::min(width, 280)));
}

void ProvenanceLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = secondary(this);
    QTextLayout layout;
    const double height = layoutText(layout, width() - textLeft());
    const QFontMetricsF metrics(lineFont());
    const double firstLine = layout.lineCount() > 0 ? layout.lineAt(0).height() : metrics.height();
    const QPixmap symbol = SymbolIcons::pixmap(QStringLiteral("sparkles"), colour, kSymbolSize, devicePixelRatioF());
    const double top = std::max(0.0, (std::min(height, firstLine) - kSymbolSize) / 2);
    painter.drawPixmap(QPointF(0, top), symbol);
    painter.setPen(colour);
    layout.draw(&painter, QPointF(textLeft(), 0));
}

void ProvenanceLine::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged off the line before the button is released opens nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // Checked again here rather than trusting link_: only http(s) may reach
    // the browser.
    if (link_) {
        if (const auto web = validWebURL(link_->toString(QUrl::FullyEncoded)))
            openInBrowser(*web);
    }
    event->accept();
}

} // namespace quorvel
