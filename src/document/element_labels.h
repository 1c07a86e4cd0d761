#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvel {

// The label rules shared by the inspector and the AI tools.
namespace ElementLabels {

inline constexpr qsizetype kMaxLabelCharacters = 48; // grapheme clusters
inline constexpr qsizetype kMaxLabels = 16;

// Whitespace runs folded to one space and trimmed; nothing when empty,
// longer than 48 characters or holding a comma.
std::optional<QString> clean(const QString& label);
bool valid(const QStringList& labels);
// vocabulary: lower-cased label -> the written form already in use.
QStringList merge(const QStringList& labels, const QStringList& adding, const QHash<QString, QString>& vocabulary = {});
QStringList remove(const QStringList& labels, const QStringList& removing);

// The full Unicode lower-case mapping the rules compare with.
QString lowered(const QString& label);

} // namespace ElementLabels

} // namespace quorvel
