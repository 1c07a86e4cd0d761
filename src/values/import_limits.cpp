/*
 * Provides the item timeout and the messages shown when an import is refused or cut short, and
 * counts bytes against a budget. The item-count messages are built from kMaxItemsPerImport, but
 * the size messages spell out their figures, so changing a size limit means editing its text too.
 */
#include "values/import_limits.h"

#include <cmath>

namespace quorvel {

namespace ImportLimits {

double itemTimeout(double requestedSeconds)
{
    // Has to come first: NaN compares false with everything and would otherwise be returned as the
    // timeout.
    if (!std::isfinite(requestedSeconds))
        return kItemTimeoutSeconds;
    // Zero and negative requests are raised to the minimum; there is no upper limit.
    return requestedSeconds < kMinItemTimeoutSeconds ? kMinItemTimeoutSeconds : requestedSeconds;
}

QString pasteCountMessage()
{
    return QStringLiteral("Paste up to ") + QString::number(kMaxItemsPerImport) + QStringLiteral(" items at once. Additional items were skipped.");
}

QString dropCountMessage()
{
    return QStringLiteral("Drop up to ") + QString::number(kMaxItemsPerImport) + QStringLiteral(" items at once.");
}

QString fileCountMessage()
{
    return QStringLiteral("Import up to ") + QString::number(kMaxItemsPerImport) + QStringLiteral(" items at once.");
}

QString unreadableImageMessage()
{
    return QStringLiteral("This image could not be read. Choose a valid image under 100 MB and 100 megapixels.");
}

QString importedImagesTooLargeMessage()
{
    return QStringLiteral("Images in one import must total at most 256 MB. Import additional images separately.");
}

QString fontsTooLargeMessage()
{
    return QStringLiteral("Choose a font under 32 MB. A family import can total at most 64 MB.");
}

QString oversizedNoteMessage()
{
    return QStringLiteral("Notes must be at most 64 KiB of text.");
}

QString itemTimedOutMessage()
{
    return QStringLiteral("This item took too long to import. Try importing it again separately.");
}

QString unsupportedDroppedItemMessage()
{
    return QStringLiteral("This item is not a supported image, video, color, or web link.");
}

QString unsupportedWaitingRoomFileMessage()
{
    return QStringLiteral("This file type is not supported by the Waiting Room.");
}

QString invalidFileURLMessage()
{
    return QStringLiteral("Invalid file URL");
}

} // namespace ImportLimits

bool ImageImportByteBudget::reserve(qint64 bytes)
{
    // Subtracting avoids the overflow that used + bytes could cause. With limit 100 and used 90,
    // 10 bytes succeed and 11 fail.
    if (bytes < 0 || limit - used < bytes)
        return false;
    used += bytes;
    return true;
}

} // namespace quorvel
