/*
 * Filters and orders the inbox's elements and builds their display texts. Filtering runs first and
 * keeps the input order; sorting then works on pairs of time and index, and the elements are
 * copied out in key order at the end. The text helpers build on one another: an item's source
 * falls back from a host to its capitalised kind word, the same word the kind filter compares.
 * Nothing is cached but the fixed menu words.
 */
#include "inbox/inbox_visible.h"

#include <QUrl>

#include <algorithm>

namespace quorvel {

namespace {

constexpr int kInboxTitleCharacters = 140;

// A text without a scheme parses as a relative path, which is valid but has no host, so callers
// test the result for emptiness.
QString inboxVisibleHostOf(const QString& text)
{
    const QUrl url(text);
    if (!url.isValid())
        return {};
    return url.host();
}

QString inboxVisiblePasteHost(const CanvasElement& element)
{
    if (!element.pasteOrigin || !element.pasteOrigin->sourceURL)
        return {};
    return inboxVisibleHostOf(*element.pasteOrigin->sourceURL);
}

} // namespace

const QStringList& InboxItems::kindMenuWords()
{
    static const QStringList words {QStringLiteral("image"), QStringLiteral("link"), QStringLiteral("note"),
        QStringLiteral("palette"), QStringLiteral("video"), QStringLiteral("font")};
    return words;
}

QString InboxItems::kindWord(const CanvasElement& element)
{
    return CanvasElementKind::name(element.kind.kindCase());
}

QString InboxItems::capitalised(const QString& word)
{
    if (word.isEmpty())
        return word;
    return word.left(1).toUpper() + word.mid(1);
}

QString InboxItems::title(const CanvasElement& element)
{
    const CanvasElementKind& kind = element.kind;
    // Each case dereferences the payload of the kind just matched, so case and accessor must stay
    // paired.
    switch (kind.kindCase()) {
    case CanvasElementKind::Case::Note:
        return kind.noteText()->left(kInboxTitleCharacters);
    case CanvasElementKind::Case::Palette:
        return kind.paletteData()->name;
    case CanvasElementKind::Case::Font:
        return kind.fontData()->family;
    case CanvasElementKind::Case::Image:
        return element.originalFilename.value_or(QStringLiteral("Saved image"));
    case CanvasElementKind::Case::Video:
        return kind.videoAsset()->filename;
    case CanvasElementKind::Case::Link:
        return kind.linkData()->title;
    }
    return {};
}

QString InboxItems::source(const CanvasElement& element)
{
    // A link answers from its own address alone; its paste origin is not consulted even when the
    // address has no host.
    if (const LinkCardData* link = element.kind.linkData()) {
        const QString host = link->url.host();
        return host.isEmpty() ? QStringLiteral("Link") : host;
    }
    const QString host = inboxVisiblePasteHost(element);
    return host.isEmpty() ? capitalised(kindWord(element)) : host;
}

QList<CanvasElement> InboxItems::visible(const QList<CanvasElement>& items, const InboxFilter& filter,
    const std::function<bool(const QUuid&)>& hasSuggestion)
{
    QList<CanvasElement> kept;
    kept.reserve(items.size());
    for (const CanvasElement& item : items) {
        if (!filter.kind.isEmpty() && kindWord(item) != filter.kind)
            continue;
        // While a search is typed but no result set exists, this hides every item rather than
        // showing unmatched ones.
        if (!filter.search.isEmpty() && (!filter.searchIDs || !filter.searchIDs->contains(item.id)))
            continue;
        if (filter.onlySuggestions && !(hasSuggestion && hasSuggestion(item.id)))
            continue;
        kept.append(item);
    }
    // Capture time in milliseconds; a missing stamp is the earliest time.
    const auto capturedAt = [](const CanvasElement& element) -> qint64 {
        if (!element.capture || !element.capture->capturedAt.isValid())
            return std::numeric_limits<qint64>::min();
        return element.capture->capturedAt.toMSecsSinceEpoch();
    };
    std::vector<std::pair<qint64, qsizetype>> keys;
    keys.reserve(size_t(kept.size()));
    for (qsizetype i = 0; i < kept.size(); ++i)
        keys.emplace_back(capturedAt(kept[i]), i);
    const bool oldestFirst = filter.oldestFirst;
    // Times 5, 5, 9 with zIndex 1, 2, 0 come out newest first as 9, then 5 with zIndex 2, then 5
    // with zIndex 1. Items equal in both keys keep their input order in either direction, which
    // needs the stable sort.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return oldestFirst ? a.first < b.first : a.first > b.first;
        const qint64 za = kept[a.second].zIndex;
        const qint64 zb = kept[b.second].zIndex;
        return oldestFirst ? za < zb : za > zb;
    });
    QList<CanvasElement> ordered;
    ordered.reserve(kept.size());
    for (const auto& key : keys)
        ordered.append(kept[key.second]);
    return ordered;
}

QList<QUuid> InboxItems::ids(const QList<CanvasElement>& elements)
{
    QList<QUuid> result;
    result.reserve(elements.size());
    for (const CanvasElement& element : elements)
        result.append(element.id);
    return result;
}

} // namespace quorvel
