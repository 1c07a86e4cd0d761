/*
 * Collects the font families that a saved page declares in CSS. extract first parses style
 * elements and inline styles, then works through a queue of linked stylesheets breadth first,
 * feeding @import addresses back into it until the queue is empty or a limit on sheets, bytes,
 * observations or time is met. The gathered observations then share font sources within a family,
 * lose their duplicates and are written both as typography entries and as matching text lines.
 */
#include "metadata/processors/metadata_typography.h"

#include "colour/output/extraction_cancelled.h"
#include "metadata/processors/typography_css.h"
#include "platform/html/html_charset.h"
#include "platform/html/html_document.h"

#include <QSet>

#include <deque>

namespace quorvel {

namespace {

// depth counts the @import steps from the page, 0 for a linked sheet. A sheet at depth 3 is still
// parsed, but its own imports are not followed.
struct QueuedSheet {
    QUrl url;
    int depth = 0;
};

MetadataOutput noSavedPage()
{
    MetadataOutput output;
    output.unavailable = QStringLiteral("No saved HTML to inspect");
    return output;
}

void appendObservations(std::vector<TypographyObservation>& into, std::vector<TypographyObservation> more)
{
    into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

QList<QUrl> importsOf(const QString& sheet, const QUrl& base)
{
    QList<QUrl> found;
    for (const QString& piece : TypographyCSS::split(sheet, u';')) {
        if (!piece.trimmed().startsWith(QLatin1String("@import")))
            continue;
        const QStringList urls = TypographyCSS::urls(piece, base);
        if (!urls.isEmpty()) {
            for (const QString& url : urls)
                found.append(QUrl(url));
            continue;
        }
        // Handles a piece in which TypographyCSS::urls found nothing, by taking the text between
        // the first two double quotes. With no quote at all, open and close are both -1, so the
        // test close > open fails; an unclosed quote fails it too.
        const qsizetype open = piece.indexOf(u'"');
        const qsizetype close = open < 0 ? -1 : piece.indexOf(u'"', open + 1);
        if (close > open) {
            const QUrl url = base.resolved(QUrl(piece.mid(open + 1, close - open - 1)));
            if (url.isValid())
                found.append(url);
        }
    }
    return found;
}

// An observation without sources points at the font files of its family's
// @font-face rules.
void shareSources(std::vector<TypographyObservation>& observations)
{
    // Filled completely before any observation is changed, so a family used ahead of its
    // @font-face rule still finds the files.
    QHash<QString, QStringList> byFamily;
    for (const TypographyObservation& observation : observations)
        byFamily[observation.family] += observation.sources;
    for (TypographyObservation& observation : observations) {
        if (!observation.sources.isEmpty())
            continue;
        QStringList shared = byFamily.value(observation.family);
        shared.removeDuplicates();
        // Sorting before the cut makes the kept sources independent of the order in which sheets
        // were read.
        std::sort(shared.begin(), shared.end());
        observation.sources = shared.mid(0, TypographyObservation::kMaxSources);
    }
}

} // namespace

MetadataOutput MetadataTypography::extract(const MetadataInput& input, const MetadataTransport& transport,
    const CancellationCheck& isCancelled, std::chrono::steady_clock::duration budget)
{
    const auto started = std::chrono::steady_clock::now();
    const auto page = MetadataWeb::savedPage(input);
    if (!page)
        return noSavedPage();
    QString pageText;
    // savedPage returned a page, so the dependency is set. Its final address is preferred because
    // relative references belong to the address reached after redirects; the source address serves
    // when the field is missing or empty.
    for (const MetadataField& field : input.dependency->fields) {
        if (field.key == QLatin1String("finalURL")) {
            pageText = field.value;
            break;
        }
    }
    if (pageText.isEmpty())
        pageText = input.source.url.value_or(QString());
    const QUrl pageURL(pageText);
    if (pageText.isEmpty() || !pageURL.isValid() || pageURL.isRelative())
        return noSavedPage();

    const HtmlDocument document = MetadataWeb::parsePage(page->first, pageURL, page->second, isCancelled);
    static const QList<HtmlSelector> kSelectors = { HtmlSelector(QStringLiteral("base[href]")),
        HtmlSelector(QStringLiteral("style")), HtmlSelector(QStringLiteral("[style]")),
        HtmlSelector(QStringLiteral("link[rel=stylesheet][href]")) };
    const QList<QList<HtmlElement>> found = document.selectEach(kSelectors, { 1, -1, kMaxInlineStyles, -1 });
    QUrl base = pageURL;
    if (!found[0].isEmpty()) {
        // The base href may itself be relative, so it is resolved against the page address first;
        // an unusable one leaves the page address in place.
        const QUrl resolved = pageURL.resolved(QUrl(found[0].constFirst().attribute(QStringLiteral("href"))));
        if (resolved.isValid() && !resolved.isRelative())
            base = resolved;
    }

    std::vector<TypographyObservation> observations;
    for (const HtmlElement& style : found[1])
        appendObservations(observations, TypographyCSS::parse(style.innerHtml(), base));
    const QList<HtmlElement>& styled = found[2];
    for (qsizetype i = 0; i < styled.size() && i < kMaxInlineStyles; ++i)
        appendObservations(observations, TypographyCSS::parse(styled[i].attribute(QStringLiteral("style")), base,
                                             styled[i].tagName() + QStringLiteral("[inline]")));
    std::deque<QueuedSheet> queue;
    for (const HtmlElement& link : found[3]) {
        const QUrl url = base.resolved(QUrl(link.attribute(QStringLiteral("href"))));
        if (url.isValid() && !url.isRelative())
            queue.push_back({ url, 0 });
    }

    QSet<QString> visited;
    qint64 totalBytes = 0;
    bool partial = false;
    while (!queue.empty() && visited.size() < kMaxSheets && totalBytes < kSheetBytesTotal
        && observations.size() < size_t(TypographyCSS::kMaxObservations)) {
        if (std::chrono::steady_clock::now() - started >= budget)
            break; // the rest stays queued: the coverage says partial
        const QueuedSheet sheet = queue.front();
        queue.pop_front();
        const QString key = sheet.url.toString(QUrl::FullyEncoded);
        if (visited.contains(key))
            continue;
        // Marked before the request, so a failed sheet also uses up one of the 16 places, and
        // sheets that import each other are requested once each.
        visited.insert(key);
        throwIfCancelled(isCancelled);
        HttpResponse response;
        try {
            // The allowance shrinks with what was read: after 7,000,000 bytes, 1,388,608 of the
            // 8,388,608 remain, or kPageLimit applies if that is smaller.
            response = transport(sheet.url, std::min<qint64>(MetadataWeb::kPageLimit, kSheetBytesTotal - totalBytes), {});
        } catch (const ExtractionCancelled&) {
            // Cancelling has to end the run; the general handler below is for sheets that fail and
            // merely make the result partial.
            throw;
        } catch (const std::exception&) {
            partial = true;
            continue;
        }
        totalBytes += response.body.size();
        const QString text = HtmlCharset::decode(response.body, response.charset());
        const QUrl sheetURL = response.finalURL.isValid() && !response.finalURL.isEmpty() ? response.finalURL : sheet.url;
        appendObservations(observations, TypographyCSS::parse(text, sheetURL));
        if (sheet.depth < kMaxImportDepth) {
            for (const QUrl& imported : importsOf(text, sheetURL))
                queue.push_back({ imported, sheet.depth + 1 });
        }
    }
    // An address left in the queue but already visited was a duplicate, so it does not make the
    // result partial.
    const bool leftQueued = std::any_of(queue.begin(), queue.end(),
        [&](const QueuedSheet& sheet) { return !visited.contains(sheet.url.toString(QUrl::FullyEncoded)); });

    // Runs over all observations before the cap below, so font files found in rules that are cut
    // off still reach the kept ones.
    shareSources(observations);
    std::vector<TypographyObservation> kept;
    QSet<QString> seen;
    for (TypographyObservation& observation : observations) {
        if (kept.size() >= size_t(TypographyCSS::kMaxObservations))
            break;
        if (!seen.contains(observation.id())) {
            seen.insert(observation.id());
            kept.push_back(std::move(observation));
        }
    }
    MetadataOutput output;
    output.provenance = QStringLiteral("CSS declarations");
    output.coverage = partial || leftQueued ? QStringLiteral("Partial static extraction; rendered usage not verified")
                                            : QStringLiteral("Static CSS only; rendered usage not verified");
    // Built before kept is moved away; line i describes typography entry i.
    for (size_t i = 0; i < kept.size(); ++i) {
        MetadataText line;
        line.ordinal = int(i);
        line.text = kept[i].family + QStringLiteral(" · Declared in CSS · ") + kept[i].selector;
        output.text.push_back(line);
    }
    output.typography = std::move(kept);
    return output;
}

} // namespace quorvel
