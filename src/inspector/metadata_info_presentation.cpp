/*
 * Turns stored metadata records into the short texts, numbers and colours that the panel displays.
 * Most lookups start from the first record of a wanted processor and then scan its output fields,
 * passing over sensitive ones where a title, author or number is read. number() is the common gate
 * for numeric facts: summary() builds its duration, pixel size and byte count on it and leaves out
 * a part that cannot be read. Nothing is cached or changed here, so each call reflects the item it
 * is given.
 */
#include "inspector/metadata_info_presentation.h"

#include "metadata/metadata_queue.h"

#include <QHash>

#include <QLocale>
#include <QMimeDatabase>
#include <QTextBoundaryFinder>

#include <cmath>

namespace quorvel {

namespace {

const QString kPresentationLinkGeneral = QStringLiteral("link.general");
const QString kPresentationLinkFetch = QStringLiteral("link.fetch");

// The order of the item's records decides, not the order of `processors`. The result points into
// item.records, so it is valid only while the item lives and its records stay unchanged.
const MetadataRecord* presentationFirstRecord(const MetadataItem& item, const QStringList& processors)
{
    for (const MetadataRecord& record : item.records) {
        if (processors.contains(record.processor))
            return &record;
    }
    return nullptr;
}

// Capping comes before the conversion because a double too large for qint64 has no defined result.
// Halves round away from zero, so 59.5 becomes 60. Only the upper end is bounded; callers rule out
// negative values first.
qint64 presentationRoundedCapped(double value, double cap)
{
    return qint64(std::min(std::round(value), cap));
}

// User-perceived characters of a text, as boundaries.
QList<qsizetype> presentationGraphemeEnds(const QString& text, qsizetype limit)
{
    // The ends are UTF-16 offsets, so an emoji made of several code units adds one entry. Stopping
    // at `limit` avoids walking the rest of a long text.
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (ends.size() < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        ends.push_back(next);
    }
    return ends;
}

} // namespace

namespace MetadataInfoPresentation {

std::optional<double> number(const QString& key, const MetadataOutput& output)
{
    for (const MetadataField& field : output.fields) {
        // The first non-sensitive field with the key settles the result. If its value is
        // unreadable the answer is nothing, and later fields with the same key are not tried.
        if (field.key != key || field.sensitive)
            continue;
        double value = 0;
        if (field.number) {
            value = *field.number;
        } else {
            if (field.value.isEmpty() || field.value.trimmed() != field.value)
                return std::nullopt;
            bool ok = false;
            // The C locale keeps "1.5" readable whatever decimal separator the user's locale has.
            value = QLocale::c().toDouble(field.value, &ok);
            if (!ok)
                return std::nullopt;
        }
        if (!std::isfinite(value))
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

QString kindName(MetadataKind kind)
{
    QString name = toString(kind);
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

QString kindSymbol(MetadataKind kind)
{
    switch (kind) {
    case MetadataKind::Image: return QStringLiteral("photo");
    case MetadataKind::Link: return QStringLiteral("link");
    case MetadataKind::Video: return QStringLiteral("video");
    case MetadataKind::Note: return QStringLiteral("note.text");
    case MetadataKind::Palette: return QStringLiteral("paintpalette");
    case MetadataKind::Font: return QStringLiteral("textformat");
    }
    return QStringLiteral("photo");
}

int coveragePercent(double coverage)
{
    const double percent = coverage * 100;
    if (!std::isfinite(percent))
        return 0;
    // Clamped first because converting an out-of-range double to int is undefined. Truncation
    // means 0.999 shows as 99, so 100 appears only once coverage is really complete.
    return int(std::trunc(std::clamp(percent, -1e9, 1e9)));
}

// For example, 125 gives "2:05" and 3725 gives "1:02:05". Only the leading unit is unpadded and
// free to grow.
QString durationText(qint64 s)
{
    if (s >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

QString title(const MetadataItem& item)
{
    if (const MetadataRecord* general = presentationFirstRecord(item, { kPresentationLinkGeneral }); general && general->output) {
        for (const MetadataField& field : general->output->fields) {
            // Trimming only decides whether the title is blank; the value is returned with its
            // white space intact.
            if (field.key == QLatin1String("title") && !field.sensitive && !field.value.trimmed().isEmpty())
                return field.value;
        }
    }
    if (!item.title.trimmed().isEmpty())
        return item.title;
    return kindName(item.kind);
}

std::optional<QString> summary(const MetadataItem& item)
{
    const MetadataRecord* record = presentationFirstRecord(
        item, { QStringLiteral("image.properties"), QStringLiteral("video.properties"), kPresentationLinkGeneral });
    if (!record || !record->output)
        return std::nullopt;
    const MetadataOutput& output = *record->output;
    // A link never reaches the size and duration parts: it yields its author or nothing.
    if (item.kind == MetadataKind::Link) {
        for (const MetadataField& field : output.fields) {
            if (field.key == QLatin1String("author") && !field.sensitive && !field.value.isEmpty())
                return field.value;
        }
        return std::nullopt;
    }
    QStringList segments;
    if (item.kind == MetadataKind::Video) {
        if (const auto duration = number(QStringLiteral("duration"), output); duration && *duration >= 0)
            segments.push_back(durationText(presentationRoundedCapped(*duration, 315360000.0)));
    }
    std::optional<QString> widthKey;
    if (item.kind == MetadataKind::Image) {
        widthKey = QStringLiteral("width");
    } else {
        // Other kinds carry the width under a prefixed key, and the first one found is used. The
        // height key comes from the same key, so "track.1.width" is paired with "track.1.height"
        // and the two sides belong to one track.
        for (const MetadataField& field : output.fields) {
            if (field.key.endsWith(QLatin1String(".width"))) {
                widthKey = field.key;
                break;
            }
        }
    }
    if (widthKey) {
        QString heightKey = *widthKey;
        heightKey.replace(QLatin1String("width"), QLatin1String("height"));
        const auto width = number(*widthKey, output);
        const auto height = number(heightKey, output);
        // Both sides must be present and positive, otherwise the size is left out entirely.
        if (width && *width > 0 && height && *height > 0)
            segments.push_back(QStringLiteral("%1 \u00D7 %2")
                                .arg(presentationRoundedCapped(*width, 1e6))
                                .arg(presentationRoundedCapped(*height, 1e6)));
    }
    if (item.kind == MetadataKind::Image) {
        for (const MetadataField& field : output.fields) {
            if (field.key != QLatin1String("mime"))
                continue;
            // The type shown is the MIME type's preferred suffix, so "image/png" gives "PNG". Only
            // the first "mime" field is considered; an unknown type adds nothing.
            const QMimeType type = QMimeDatabase().mimeTypeForName(field.value.trimmed());
            if (type.isValid() && !type.preferredSuffix().isEmpty())
                segments.push_back(type.preferredSuffix().toUpper());
            break;
        }
    }
    if (const auto bytes = number(QStringLiteral("bytes"), output); bytes && *bytes > 0) {
        // The cap is 2^62, which a double holds exactly and which fits in qint64, so the
        // conversion cannot overflow.
        const qint64 count = qint64(std::min(*bytes, 4611686018427387904.0));
        segments.push_back(QLocale().formattedDataSize(count, 1, QLocale::DataSizeSIFormat));
    }
    if (segments.isEmpty())
        return std::nullopt;
    return segments.join(QStringLiteral(" \u00B7 "));
}

std::vector<MetadataRecord> contentRecords(const MetadataItem& item)
{
    std::vector<MetadataRecord> records;
    for (const MetadataRecord& record : item.records) {
        if (record.processor == kPresentationLinkFetch || !record.output)
            continue;
        if (!record.output->colors.empty() || !record.output->text.empty())
            records.push_back(record);
    }
    return records;
}

QString preview(const MetadataOutput& output)
{
    QStringList texts;
    for (const MetadataText& segment : output.text)
        texts.push_back(segment.text);
    const QString joined = texts.join(u' ');
    QStringList words;
    QString current;
    // Splitting on runs of white space drops leading and trailing space as well. "a \n b" yields
    // the words "a" and "b", joined again by one space.
    for (const QChar c : joined) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                words.push_back(std::exchange(current, QString()));
        } else {
            current.push_back(c);
        }
    }
    if (!current.isEmpty())
        words.push_back(current);
    const QString collapsed = words.join(u' ');
    // One more than the 160 allowed is requested, which is enough to tell that the text is too
    // long without scanning all of it.
    const QList<qsizetype> ends = presentationGraphemeEnds(collapsed, 161);
    if (ends.size() <= 160)
        return collapsed;
    // ends[156] is the end of the 157th character, so with the ellipsis the result has at most
    // 158. Cutting at a grapheme end keeps a combined character whole.
    QString head = collapsed.left(ends[156]);
    const qsizetype space = head.lastIndexOf(u' ');
    // The text after the last space is dropped, even if the cut happened to fall at the end of a
    // word. Without a space the single long word is cut where it stands.
    if (space >= 0)
        head = head.left(space);
    return head + QChar(0x2026);
}

QString fieldValueText(const MetadataField& field)
{
    const QString& value = field.value;
    if (field.key == u"alpha") {
        if (value == u"1" || value.compare(u"true", Qt::CaseInsensitive) == 0)
            return QStringLiteral("Yes");
        if (value == u"0" || value.compare(u"false", Qt::CaseInsensitive) == 0)
            return QStringLiteral("No");
        return value;
    }
    if (field.key.startsWith(u"track.") && field.key.endsWith(u".type")) {
        static const QHash<QString, QString> kinds {
            { QStringLiteral("vide"), QStringLiteral("Video") },
            { QStringLiteral("soun"), QStringLiteral("Audio") },
            { QStringLiteral("sbtl"), QStringLiteral("Subtitles") },
            { QStringLiteral("text"), QStringLiteral("Text") },
            { QStringLiteral("clcp"), QStringLiteral("Closed captions") },
            { QStringLiteral("tmcd"), QStringLiteral("Timecode") },
            { QStringLiteral("meta"), QStringLiteral("Metadata") },
        };
        // A code missing from the table is its own fallback, so it is shown as stored. The
        // orientation lookup below works the same way.
        return kinds.value(value, value);
    }
    if (field.key == u"orientation") {
        static const QHash<QString, QString> turns {
            { QStringLiteral("1"), QStringLiteral("Upright") },
            { QStringLiteral("2"), QStringLiteral("Mirrored") },
            { QStringLiteral("3"), QStringLiteral("Rotated 180°") },
            { QStringLiteral("4"), QStringLiteral("Mirrored upside down") },
            { QStringLiteral("5"), QStringLiteral("Mirrored, rotated 90° clockwise") },
            { QStringLiteral("6"), QStringLiteral("Rotated 90° clockwise") },
            { QStringLiteral("7"), QStringLiteral("Mirrored, rotated 90° counterclockwise") },
            { QStringLiteral("8"), QStringLiteral("Rotated 90° counterclockwise") },
        };
        return turns.value(value, value);
    }
    return value;
}

QString errorText(const QString& error)
{
    if (error == MetadataQueue::dependencyUnavailableMessage)
        return QStringLiteral("The page could not be loaded, so nothing could be read from it.");
    return error;
}

} // namespace MetadataInfoPresentation

Color colorFromMetadataHex(const QString& hex)
{
    if (hex.isEmpty())
        return Color::black();
    // The first character goes whatever it is (one code point).
    const qsizetype skip = hex.at(0).isHighSurrogate() && hex.size() > 1 ? 2 : 1;
    const QString digits = hex.mid(skip);
    if (digits.isEmpty())
        return Color::black();
    quint64 value = 0;
    for (const QChar c : digits) {
        // isDigit() also accepts digits of other scripts, for which subtracting '0' would give a
        // wrong value, hence the ASCII bound.
        const int digit = c.isDigit() && c.unicode() < 128 ? c.unicode() - '0'
            : (c.unicode() >= 'a' && c.unicode() <= 'f') ? c.unicode() - 'a' + 10
            : (c.unicode() >= 'A' && c.unicode() <= 'F') ? c.unicode() - 'A' + 10
                                                          : -1;
        if (digit < 0)
            return Color::black();
        value = value * 16 + quint64(digit);
        // Testing after each digit keeps the value within 32 bits before the next multiplication,
        // so even a very long string cannot overflow.
        if (value > 0xFFFFFFFFull)
            return Color::black();
    }
    // "#3366CC" gives the bytes 51, 102 and 204, hence 0.2, 0.4 and 0.8. With eight digits the top
    // byte is ignored, and the colour is opaque either way.
    return { double((value >> 16) & 0xFF) / 255.0, double((value >> 8) & 0xFF) / 255.0, double(value & 0xFF) / 255.0, 1 };
}

} // namespace quorvel
