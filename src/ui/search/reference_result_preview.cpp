/*
 * Builds the column that shows one search hit. The thumbnail is permanent; everything below it is
 * made anew by show as children of body_, which clear deletes as a whole, so pointers into it last
 * only until the next show. Between shows, setTerms restyles a matched excerpt without rebuilding
 * anything. The buttons act through the search model, the stored hit and the reveal callback,
 * while the source link opens outside the application.
 */
#include "ui/search/reference_result_preview.h"

#include "search_panel/reference_search_filters.h"
#include "search_panel/reference_search_highlight.h"
#include "search_panel/reference_search_model.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_button_style.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"
#include "ui/search/reference_thumbnail.h"
#include "values/canonical_text.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

namespace {

QLabel* previewLabel(const QString& text, int pixels, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // A label guesses the format by default, so a title containing markup would be rendered; plain
    // text shows it literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    QFont font;
    font.setPixelSize(pixels);
    label->setFont(font);
    if (secondary)
        label->setStyleSheet(QStringLiteral("color: #6b6e75;"));
    return label;
}

QuorvelButton* previewButton(const QString& text, QuorvelButtonKind kind, QWidget* parent)
{
    auto* button = new QuorvelButton(parent);
    button->setText(text);
    button->setStyle(QuorvelButtonStyle{kind, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    // A click must not take the keyboard focus away from the field the user is typing in.
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// A swatch: a plain rectangle of the colour that sets the colour filter.
class PreviewSwatch : public QAbstractButton {
public:
    PreviewSwatch(const QString& hex, QWidget* parent) : QAbstractButton(parent), colour_(ReferenceSearchFilters::referenceHex(hex))
    {
        setFixedHeight(28);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The swatch paints no text, so its colour value reaches the user only through the
        // accessible name and the tooltip.
        setAccessibleName(QStringLiteral("Find similar color ") + hex);
        new QuorvelTooltipModifier(this, QStringLiteral("Find similar color ") + hex, std::nullopt);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colour_);
    }

private:
    QColor colour_;
};

} // namespace

ReferenceResultPreview::ReferenceResultPreview(ReferenceSearchModel& model, ReferenceThumbnailLoader& loader,
                                               Reveal reveal, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , loader_(loader)
    , reveal_(std::move(reveal))
{
    setObjectName(QStringLiteral("referenceSearchPreview"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(18, 18, 18, 18);
    column_->setSpacing(14);
    thumbnail_ = new ReferenceThumbnail(loader_, this);
    column_->addWidget(thumbnail_);
    // The stretch takes up spare height below, keeping the content at the top; show inserts the
    // body before it.
    column_->addStretch(1);
}

std::optional<QUrl> ReferenceResultPreview::webSource(const QString& source)
{
    // Strict parsing turns a malformed address into an invalid one, where the default tolerant
    // mode would try to repair it.
    const QUrl url(source, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::pair<QString, bool> ReferenceResultPreview::excerpt(const ReferenceHit& hit, const BoardTitleLookup& boardTitle)
{
    // The match wins over stored evidence and may be longer, 1400 against 1000. Without a match
    // the first piece of evidence stands in and is reported as false, so the query's words are not
    // emphasised in it.
    if (hit.match)
        return {graphemePrefix(readableEvidenceText(hit.match->text, boardTitle), 1400), true};
    if (!hit.record.evidence.isEmpty())
        return {graphemePrefix(readableEvidenceText(hit.record.evidence.first().text, boardTitle), 1000), false};
    return {QString(), false};
}

void ReferenceResultPreview::clear()
{
    // Deleting the body deletes the excerpt view inside it, so excerpt_ must become null as well;
    // setTerms relies on that to tell that there is nothing to restyle. excerptText_ may keep its
    // old value because it is read only while excerpt_ is set.
    delete body_;
    body_ = nullptr;
    excerpt_ = nullptr;
    excerptMatched_ = false;
}

void ReferenceResultPreview::setTerms(const QStringList& terms)
{
    if (terms == terms_)
        return;
    // The terms are stored even when no matched excerpt is shown, so terms() reports what was set
    // last.
    terms_ = terms;
    if (excerpt_ && excerptMatched_)
        emphasise();
}

void ReferenceResultPreview::emphasise()
{
    QTextDocument* document = excerpt_->document();
    QTextCursor whole(document);
    whole.select(QTextCursor::Document);
    // Earlier emphasis is wiped first, or words no longer in the query would stay bold when the
    // terms change.
    whole.setCharFormat(QTextCharFormat());
    QFont bold = document->defaultFont();
    bold.setWeight(QFont::Bold);
    QTextCharFormat emphasis;
    emphasis.setFont(bold);
    emphasis.setForeground(QuorvelStyle::accent.resolve(Appearance::Light).toColor());
    // Ranges counted in excerptText_ serve as document positions, because a newline there becomes
    // a block break that also takes one position. A range starting at 4 with length 3 selects
    // positions 4 to 7. Merging changes only the font and colour.
    for (const auto& [start, length] : ReferenceSearchHighlight::ranges(excerptText_, terms_)) {
        QTextCursor cursor(document);
        cursor.setPosition(int(start));
        cursor.setPosition(int(start + length), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(emphasis);
    }
    // Bold words are wider and can move the line breaks, so the height is measured after styling.
    // It has to hold the whole text because the view's vertical scroll bar is off: a document 47.2
    // high gives 48 + 4 = 52.
    document->setTextWidth(260);
    excerpt_->setFixedHeight(int(std::ceil(document->size().height())) + 4);
}

void ReferenceResultPreview::show(const ReferenceHit& hit)
{
    hit_ = hit;
    // Set directly rather than through setTerms, which would restyle the old excerpt just before
    // it is deleted. It has to happen before the new excerpt is emphasised below.
    terms_ = ReferenceSearchHighlight::terms(model_.query().text);
    clear();
    const ReferenceRecord& record = hit.record;
    thumbnail_->setSide(model_.previewLarge() ? 360 : 260);
    thumbnail_->setRecord(record);

    body_ = new QWidget(this);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(14);
    auto* title = previewLabel(record.title, 15, false, body_);
    title->setObjectName(QStringLiteral("referencePreviewTitle"));
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(title);
    body->addWidget(previewLabel(ReferenceSearchFilters::capitalised(record.kind) + QStringLiteral(" \u00B7 ") + record.boardTitle,
        11, true, body_));

    if (!record.colors.empty()) {
        auto* swatches = new QWidget(body_);
        swatches->setObjectName(QStringLiteral("referencePreviewSwatches"));
        auto* row = new QHBoxLayout(swatches);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(3);
        // At most the first eight colours get a swatch, which share the width of the row equally.
        for (qsizetype i = 0; i < record.colors.size() && i < 8; ++i) {
            const QString hex = record.colors[i].hex;
            auto* swatch = new PreviewSwatch(hex, swatches);
            // The handler keeps its own copy of the colour because the hit passed to show may be
            // gone by the time of the click. It changes a copy of the current query in its colour
            // alone, so the text and other filters survive, and then clears the model's seed if
            // there is one.
            connect(swatch, &QAbstractButton::clicked, this, [this, hex] {
                ReferenceQuery query = model_.query();
                query.color = hex;
                model_.setQuery(query);
                if (model_.seed())
                    model_.clearSeed();
            });
            row->addWidget(swatch);
        }
        body->addWidget(swatches);
    }

    const auto [text, matched] = excerpt(hit, boardTitles(model_));
    if (!text.isEmpty()) {
        auto* excerptView = new QTextEdit(body_);
        excerptView->setObjectName(QStringLiteral("referencePreviewExcerpt"));
        excerptView->setReadOnly(true);
        excerptView->setFrameShape(QFrame::NoFrame);
        excerptView->setAcceptRichText(false);
        excerptView->setFocusPolicy(Qt::NoFocus);
        excerptView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        excerptView->setStyleSheet(QStringLiteral("background: transparent;"));
        QFont font;
        font.setPixelSize(12);
        // Must come before emphasise, which derives its bold font from the document's default and
        // falls back to that default for all other text.
        excerptView->document()->setDefaultFont(font);
        excerptView->setPlainText(text);
        excerpt_ = excerptView;
        // emphasise reads the view and this text, so both are stored before it runs.
        excerptText_ = text;
        excerptMatched_ = matched;
        if (matched) {
            emphasise();
        } else {
            // An unmatched excerpt skips emphasise, so the same measuring is done here; without it
            // the view would keep the default height of a text edit.
            excerptView->document()->setTextWidth(260);
            excerptView->setFixedHeight(int(std::ceil(excerptView->document()->size().height())) + 4);
        }
        body->addWidget(excerptView);
    }

    // All reasons are listed here, while a result row shows only the first two.
    for (const QString& reason : hit.reasons) {
        auto* line = new QWidget(body_);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* icon = new QLabel(line);
        icon->setPixmap(SymbolIcons::icon(QStringLiteral("link"), QColor(0x6b, 0x6e, 0x75), 12).pixmap(12, 12));
        row->addWidget(icon);
        row->addWidget(previewLabel(reason, 11, false, line), 1);
        body->addWidget(line);
    }

    auto* revealButton = previewButton(QStringLiteral("Reveal on Canvas"), QuorvelButtonKind::Primary, body_);
    revealButton->setObjectName(QStringLiteral("referencePreviewReveal"));
    connect(revealButton, &QAbstractButton::clicked, this, [this] {
        if (!hit_)
            return;
        // The copy keeps the chosen hit unchanged for the callback, even if hit_ is replaced while
        // the model remembers the search.
        const ReferenceHit chosen = *hit_;
        model_.remember();
        if (reveal_)
            reveal_(chosen);
    });
    body->addWidget(revealButton);
    auto* relatedButton = previewButton(QStringLiteral("Find Related"), QuorvelButtonKind::Secondary, body_);
    relatedButton->setObjectName(QStringLiteral("referencePreviewRelated"));
    connect(relatedButton, &QAbstractButton::clicked, this, [this] {
        if (hit_)
            model_.findRelated(*hit_);
    });
    body->addWidget(relatedButton);

    // A source that is not a web address gets no button at all. The handler copies the source, so
    // it does not depend on the record still existing.
    if (webSource(record.source)) {
        auto* link = previewButton(QStringLiteral("Open Source \u00B7 ") + record.domain, QuorvelButtonKind::Ghost, body_);
        link->setObjectName(QStringLiteral("referencePreviewSource"));
        const QString source = record.source;
        connect(link, &QAbstractButton::clicked, this, [source] {
            // Checked again right before it leaves the application.
            if (const std::optional<QUrl> url = webSource(source))
                QDesktopServices::openUrl(*url);
        });
        body->addWidget(link);
    }
    // Converting a floating value beyond the range of qint64, about 9.22e18, is undefined in C++,
    // so larger or infinite sizes get no label. NaN fails the first comparison when it is the
    // width and isfinite when it is the height. Fractions are dropped: 1920.6 shows as 1920.
    if (record.pixelWidth > 0 && std::isfinite(record.pixelWidth) && std::isfinite(record.pixelHeight)
        && record.pixelWidth < 9e18 && std::abs(record.pixelHeight) < 9e18) {
        body->addWidget(previewLabel(QString::number(qint64(record.pixelWidth)) + QStringLiteral(" \u00D7 ")
                + QString::number(qint64(record.pixelHeight)) + QStringLiteral(" px"),
            11, true, body_));
    }
    // Guards the conversion in the same way; 12.9 shows as 12 seconds.
    if (record.duration > 0 && std::isfinite(record.duration) && record.duration < 9e18) {
        body->addWidget(previewLabel(QStringLiteral("Duration: ") + QString::number(qint64(record.duration))
                + QStringLiteral(" seconds"), 11, true, body_));
    }
    if (record.pending)
        body->addWidget(previewLabel(QStringLiteral("Some content is still processing"), 11, true, body_));
    // Index 1 lies between the thumbnail and the stretch, and clear has already removed the
    // previous body from there.
    column_->insertWidget(1, body_);
}

} // namespace quorvel
