/*
 * Keeps a short list of colours as hex keys in memory and mirrors it to a JSON file. Entries read
 * from the file are parsed and turned back into keys, so they compare equal to those made by add()
 * and replace(). Both of these change the list in memory first and then write the whole file, and
 * write() does nothing when there is no path.
 */
#include "media/quorvel_saved_colors.h"

#include "media/canvas_palette_importer.h"
#include "platform/app_paths.h"
#include "platform/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cmath>

namespace quorvel {

namespace {

// A NaN or infinite channel gives no key, and add() and replace() then skip the colour.
std::optional<QString> savedColorsKey(const Color& colour)
{
    if (!std::isfinite(colour.red) || !std::isfinite(colour.green) || !std::isfinite(colour.blue))
        return std::nullopt;
    return colour.hexRGB();
}

// The list file is small; anything larger is not ours.
constexpr qint64 kSavedColorsMaxBytes = 64 * 1024;

} // namespace

QuorvelSavedColors& QuorvelSavedColors::shared()
{
    static QuorvelSavedColors instance = [] {
        const QString folder = applicationDataFolder();
        if (folder.isEmpty() || !ensurePrivateFolder(folder)) {
            qCWarning(lcCanvas, "Saved colours stay in memory: the data folder %s cannot be made",
                qUtf8Printable(folder));
            // Without a path write() returns early, so this is logged once here and not again on
            // each change.
            return QuorvelSavedColors(std::nullopt);
        }
        return QuorvelSavedColors(folder + QLatin1Char('/') + fileName());
    }();
    return instance;
}

QuorvelSavedColors::QuorvelSavedColors(std::optional<QString> filePath)
    : filePath_(std::move(filePath))
{
    if (filePath_)
        keys_ = read(*filePath_);
}

QStringList QuorvelSavedColors::read(const QString& filePath)
{
    QFile file(filePath);
    // isFile() comes first because opening a FIFO could block.
    if (!QFileInfo(filePath).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    // One byte past the cap is enough to tell: a file of 65,536 bytes is accepted, while 65,537
    // bytes read means it is refused.
    const QByteArray bytes = file.read(kSavedColorsMaxBytes + 1);
    if (bytes.size() > kSavedColorsMaxBytes)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray())
        return {};
    QStringList keys;
    for (const QJsonValue& value : document.array()) {
        // An entry that is not a colour is skipped without giving up the rest of the list.
        const std::optional<Color> colour = CanvasPaletteImporter::color(value.toString());
        if (!colour)
            continue;
        const QString key = colour->hexRGB();
        // The re-encoded key is compared, so two spellings of one colour count once and the
        // earlier entry, the newer colour, stays.
        if (!keys.contains(key) && keys.size() < capacity)
            keys.append(key);
    }
    return keys;
}

QList<Color> QuorvelSavedColors::colors() const
{
    QList<Color> result;
    for (const QString& key : keys_) {
        if (const auto colour = CanvasPaletteImporter::color(key))
            result.append(*colour);
    }
    return result;
}

void QuorvelSavedColors::add(const Color& colour)
{
    const std::optional<QString> key = savedColorsKey(colour);
    if (!key)
        return;
    // Removing before prepending is what moves a listed colour: adding B to A, B, C gives B, A, C
    // and pushes nothing out.
    keys_.removeAll(*key);
    keys_.prepend(*key);
    while (keys_.size() > capacity)
        keys_.removeLast();
    write();
}

void QuorvelSavedColors::replace(const QList<Color>& colours)
{
    QStringList keys;
    QSet<QString> seen;
    for (const Color& colour : colours) {
        const std::optional<QString> key = savedColorsKey(colour);
        if (!key || seen.contains(*key))
            continue;
        seen.insert(*key);
        // The 61st distinct colour stops the loop before its key is appended. Repeats were skipped
        // above, so they use up no places.
        if (seen.size() > capacity)
            break;
        keys.append(*key);
    }
    keys_ = keys;
    write();
}

void QuorvelSavedColors::write()
{
    if (!filePath_)
        return;
    QJsonArray array;
    for (const QString& key : keys_)
        array.append(key);
    try {
        writeFileAtomically(*filePath_, QJsonDocument(array).toJson(QJsonDocument::Compact), writeOptions);
        lastWriteError_.clear();
    } catch (const FileOperationError& error) {
        // The list in memory stays current; the file keeps its previous list.
        lastWriteError_ = QString::fromLocal8Bit(error.what());
        qCWarning(lcCanvas, "Saved colours not written to %s: %s", qUtf8Printable(*filePath_),
            qUtf8Printable(lastWriteError_));
    }
}

} // namespace quorvel
