/*
 * Gives each import failure its user-facing sentence, held as the exception's what() and also
 * available from the kind alone.
 */
#include "elements/font_import_error.h"

namespace quorvel {

FontImportError::FontImportError(Kind kind)
    : std::runtime_error(message(kind).toStdString())
    , kind_(kind)
{
}

QString FontImportError::message(Kind kind)
{
    switch (kind) {
    case Kind::Invalid:
        return QStringLiteral("This font could not be read. Choose a valid TTF, OTF, WOFF, or WOFF2 file.");
    case Kind::Unsupported:
        return QStringLiteral("This font format is not supported on this computer.");
    // These figures are plain text: maxFileBytes is 33554432, or 32 × 1048576, and a change there
    // does not reach this sentence.
    case Kind::TooLarge:
        return QStringLiteral("Choose a font under 32 MB. A family import can total at most 64 MB.");
    case Kind::FamilyUnavailable:
        return QStringLiteral("This family could not be found on Google Fonts or Fontshare. Import its files instead.");
    }
    return QString();
}

} // namespace quorvel
