/*
 * Writes metadata items as one text that stays within a UTF-8 byte limit. build sorts the items by
 * id text, has sectionOf write each one with its records, and appends whole sections while they
 * fit. The first section that does not fit is cut, and nothing follows it. Sizes are counted in
 * encoded bytes, not QString length, and a last trim enforces the limit.
 */
#include "metadata/agent_context_builder.h"

#include "platform/dates.h"
#include "platform/uuid_text.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// The UTF-8 size of truncationMarker: 46 ASCII characters and two line feeds. It must change
// together with the marker, or the space reserved in build no longer matches what is appended.
constexpr int kMarkerBytes = 48;

bool isLineBreak(QChar c)
{
    // The range covers line feed, vertical tab, form feed and carriage return; 0x0085 is the
    // next-line control. Each is a single UTF-16 unit, so testing one QChar at a time is enough.
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// A value as data: continuation lines are indented and a "[" that would open
// one is escaped, so no outside line can pass for a line of the builder.
// Every line break a reader may honour counts (a carriage return, a form
// feed, the Unicode line and paragraph separators), and each becomes one
// line feed.
QString dataValue(const QString& value)
{
    if (std::none_of(value.begin(), value.end(), isLineBreak))
        return value;
    QStringList lines;
    QString line;
    for (qsizetype index = 0; index < value.size(); ++index) {
        const QChar c = value[index];
        if (!isLineBreak(c)) {
            line.append(c);
            continue;
        }
        // A carriage return and line feed pair is one break; without the skip it would add an
        // empty line.
        if (c == u'\r' && index + 1 < value.size() && value[index + 1] == u'\n')
            ++index;
        lines.append(line);
        line.clear();
    }
    // Added even when empty, so a value ending in a break keeps its last, empty line.
    lines.append(line);
    // The first line continues the builder's own line and is left as it is. The escape goes in
    // before the indent, since afterwards the line would start with a space and the test would
    // miss the bracket. "a", a break and "[b" become "a" and "  \[b".
    for (qsizetype index = 1; index < lines.size(); ++index) {
        QString& continuation = lines[index];
        if (continuation.startsWith(u'['))
            continuation.prepend(u'\\');
        continuation.prepend(QStringLiteral("  "));
    }
    return lines.join(u'\n');
}

// The origin's facts, one line each, with every value written as data: a
// title or address from the clipboard is as much outside text as anything
// extracted.
QString originLines(const CanvasPasteOrigin& origin)
{
    const QList<MetadataField> facts = origin.fields();
    if (facts.isEmpty())
        return origin.context();
    QStringList lines;
    for (const MetadataField& fact : facts)
        lines.append(fact.label + QStringLiteral(": ") + dataValue(fact.value));
    return lines.join(u'\n');
}

QString percentText(double coverage)
{
    // Truncated, not rounded, so 0.999 gives 99 and only full coverage reads 100. A NaN or
    // infinite value is written as 0.
    const double percent = std::trunc(coverage * 100.0);
    return QString::asprintf("%.0f", std::isfinite(percent) ? percent : 0.0);
}

void appendRecord(QString& section, const MetadataItem& item, const MetadataRecord& record, bool includeText, bool includeFields)
{
    // The output is stale when it carries no signature or one that differs from the record's
    // current signature. It is still written, but marked as a previous extraction.
    const bool stale = record.output && (!record.resultSignature || *record.resultSignature != record.signature);
    section += QStringLiteral("\n\n") + dataValue(record.title) + QStringLiteral(": ") + AgentContextBuilder::stateLabel(record.state)
               + (stale ? QStringLiteral(" (previous extraction)") : QString());
    // A record without output keeps its title and state line, so the reader can see that it is
    // waiting or has failed.
    if (!record.output)
        return;
    const MetadataOutput& output = *record.output;
    section += QStringLiteral("\nProvenance: ") + dataValue(output.provenance) + QStringLiteral("; extracted ")
               + isoDateText(output.extractedAt);
    if (output.coverage)
        section += QStringLiteral("\nCoverage: ") + dataValue(*output.coverage);
    if (includeFields) {
        for (const MetadataField& field : output.fields) {
            // A sensitive field is left out whole, label included, so the text does not even show
            // that it exists.
            if (!field.sensitive)
                section += u'\n' + dataValue(field.label) + QStringLiteral(": ") + dataValue(field.value);
        }
        for (const MetadataColor& colour : output.colors) {
            section += QStringLiteral("\nColor: ") + dataValue(colour.hex) + QStringLiteral(" (") + percentText(colour.coverage)
                       + QStringLiteral("% sampled coverage)");
        }
    }
    if (includeText) {
        // Gives each segment an address of item id, processor and ordinal: the segment with
        // ordinal 3 starts with "[id/processor/3]".
        const QString prefix = u'[' + uuidText(item.id) + u'/' + record.processor + u'/';
        for (const MetadataText& segment : output.text)
            section += u'\n' + prefix + QString::number(segment.ordinal) + QStringLiteral("] ") + dataValue(segment.text);
    }
}

QString sectionOf(const MetadataItem& item, bool includeText, bool includeFields)
{
    // Opens with a line feed because sections do not end with one. After the header, which does,
    // this leaves a blank line.
    QString section = QStringLiteral("\nSource: quorvel-element:") + uuidText(item.id);
    section += QStringLiteral("\nType: ") + toString(item.kind);
    section += QStringLiteral("\nTitle: ") + dataValue(item.title);
    if (item.pasteOrigin)
        section += QStringLiteral("\nPasted from (clipboard-supplied, unverified):\n") + originLines(*item.pasteOrigin);
    // Annotations follow the text flag, while the source, type, title and paste origin above are
    // written whatever the flags say.
    if (includeText) {
        for (const ElementAnnotation& annotation : item.annotations) {
            section += QStringLiteral("\n[User annotation ") + uuidText(annotation.id) + QStringLiteral("; ") + annotation.anchor.label()
                       + QStringLiteral("] ") + dataValue(annotation.body);
        }
    }
    std::vector<const MetadataRecord*> records;
    for (const MetadataRecord& record : item.records) {
        // Records of this processor are skipped entirely, without even a state line.
        if (record.processor != QLatin1String("link.fetch"))
            records.push_back(&record);
    }
    // Sorts pointers, so the item stays unchanged and no record is copied. Records with the same
    // processor keep their input order.
    std::stable_sort(records.begin(), records.end(),
                     [](const MetadataRecord* a, const MetadataRecord* b) { return a->processor < b->processor; });
    for (const MetadataRecord* record : records)
        appendRecord(section, item, *record, includeText, includeFields);
    return section;
}

// Removes whole user-perceived characters from the end until the text fits.
void trimToBytes(QString& text, qsizetype limit)
{
    qsizetype bytes = text.toUtf8().size();
    if (bytes <= limit)
        return;
    // Walks back by grapheme so that an accent or a joined emoji is never split from its base.
    // Positions stay valid because the text is only cut at its end.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    while (bytes > limit) {
        const qsizetype end = finder.position();
        const qsizetype start = finder.toPreviousBoundary();
        if (start < 0) {
            text.clear();
            return;
        }
        // Only the removed character is encoded again, not the whole text. With characters of 1, 2
        // and 4 bytes and a limit of 5, the total of 7 drops to 3 after one step.
        bytes -= QStringView(text).mid(start, end - start).toUtf8().size();
        text.truncate(start);
    }
}

} // namespace

QString AgentContextBuilder::stateLabel(MetadataJobState state)
{
    switch (state) {
    case MetadataJobState::Queued: return QStringLiteral("Waiting");
    case MetadataJobState::Running: return QStringLiteral("Processing");
    case MetadataJobState::RetryWaiting: return QStringLiteral("Retry scheduled");
    case MetadataJobState::Succeeded: return QStringLiteral("Complete");
    case MetadataJobState::Failed: return QStringLiteral("Needs attention");
    case MetadataJobState::Cancelled: return QStringLiteral("Cancelled");
    case MetadataJobState::Unavailable: return QStringLiteral("Unavailable");
    }
    // Reached only by a value outside the enumeration. Without a default case, a compiler can warn
    // when a new state has no label.
    return QStringLiteral("Unavailable");
}

QString AgentContextBuilder::build(const std::vector<MetadataItem>& items, int budget, bool includeText, bool includeFields)
{
    // A negative budget becomes 0, which ends in an empty text: no section is added and the final
    // trim removes the header.
    const qsizetype limit = std::clamp(budget, 0, kMaxBudget);
    QString text = header;
    qsizetype used = text.toUtf8().size();

    std::vector<const MetadataItem*> ordered;
    ordered.reserve(items.size());
    for (const MetadataItem& item : items)
        ordered.push_back(&item);
    // Items with equal id text keep their input order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const MetadataItem* a, const MetadataItem* b) { return uuidText(a->id) < uuidText(b->id); });

    for (const MetadataItem* item : ordered) {
        const QString section = sectionOf(*item, includeText, includeFields);
        // Negative when the header alone exceeds the limit; the loop then stops before any
        // section.
        const qsizetype remaining = limit - used;
        if (remaining < 1)
            break;
        const QByteArray bytes = section.toUtf8();
        if (bytes.size() <= remaining) {
            text += section;
            used += bytes.size();
            continue;
        }
        // QString::fromUtf8 turns an incomplete trailing sequence into U+FFFD.
        QString piece = QString::fromUtf8(bytes.left(std::max<qsizetype>(remaining - kMarkerBytes, 0)));
        // With 100 bytes remaining, 52 go to the section and 48 to the marker. With fewer than 48
        // the piece is empty and no marker is added.
        if (remaining >= kMarkerBytes)
            piece += truncationMarker;
        text += piece;
        break;
    }
    // Still needed after the loop: the header may be over a small limit, and a replacement
    // character can take more bytes than the cut sequence it stands for.
    trimToBytes(text, limit);
    return text;
}

} // namespace quorvel
