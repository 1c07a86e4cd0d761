#pragma once

#include "metadata/metadata_item.h"
#include "values/color.h"

#include <QString>

#include <optional>
#include <vector>

namespace quorvel {

// The derived texts the metadata panel shows for one element in several places
// (panel header, sections, selection badge), so they always agree. Pure
// functions of the read model.
namespace MetadataInfoPresentation {

// The headline title: the page title of a link, else the element's own
// title, else the kind's name ("Image", "Link", …). Never empty.
QString title(const MetadataItem& item);
// One line of technical facts (duration, pixel size, file type, byte count
// joined by " · "; a link's author), or nothing.
std::optional<QString> summary(const MetadataItem& item);
// The records that get a content section: not the page snapshot, with an
// output holding a colour or a text segment.
std::vector<MetadataRecord> contentRecords(const MetadataItem& item);
// The text of the output's segments, white space collapsed, cut to at most
// 158 characters at a word boundary with "…".
QString preview(const MetadataOutput& output);

// The first non-sensitive field of the key as a finite number.
std::optional<double> number(const QString& key, const MetadataOutput& output);
// Whole seconds as "m:ss" under an hour, "h:mm:ss" from an hour on.
QString durationText(qint64 seconds);
// The kind's name with its first letter in upper case.
QString kindName(MetadataKind kind);
// The interface symbol of a kind ("photo", "link", …).
QString kindSymbol(MetadataKind kind);
// Coverage as a whole percentage, fraction dropped.
int coveragePercent(double coverage);

// A stored field value as a person reads it: flags as "Yes" or "No", a
// track's media kind in words ("Video", "Audio", …), an image orientation
// as the turn it stands for; every other value as stored.
QString fieldValueText(const MetadataField& field);
// A job's failure as a person understands it: the stored text, except the
// engine's terse notes, which are said in words.
QString errorText(const QString& error);

} // namespace MetadataInfoPresentation

// A stored "#RRGGBB" colour: the first character is dropped and the rest
// read as hexadecimal; anything unreadable is black.
Color colorFromMetadataHex(const QString& hex);

} // namespace quorvel
