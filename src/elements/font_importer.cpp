/*
 * Merges imported fonts of the same release into one element while keeping the list's order. Each
 * font is compared by key with the results so far: a match joins the earliest one, and anything
 * else is appended. The limits are tested on a merged copy, so a refused merge leaves the earlier
 * element as it was.
 */
#include "elements/font_importer.h"

#include <QSet>
#include <QStringList>

namespace quorvel {

namespace {

const FontElementData* fontOf(const CanvasImportedContent& content)
{
    return std::get_if<FontElementData>(&content.content().payload());
}

qint64 fileBytes(const FontElementData& data)
{
    qint64 total = 0;
    for (const QByteArray& bytes : data.files)
        total += bytes.size();
    return total;
}

} // namespace

// The first face speaks for the whole record. Absent parts stay as empty text, so family "Acme" at
// version "1.0" without vendor or source gives "Acme|1.0||".
QString FontImporter::groupingKey(const FontElementData& data)
{
    const FontFace* first = data.faces.isEmpty() ? nullptr : &data.faces.first();
    return QStringList {
        data.family,
        first ? first->version : QString(),
        first ? first->vendor.value_or(QString()) : QString(),
        data.sourceURL.value_or(QString()),
    }.join(QLatin1Char('|'));
}

QList<CanvasImportedContent> FontImporter::grouped(const QList<CanvasImportedContent>& contents)
{
    QList<CanvasImportedContent> result;
    result.reserve(contents.size());
    for (const CanvasImportedContent& content : contents) {
        const FontElementData* incoming = fontOf(content);
        if (!incoming) {
            result.append(content);
            continue;
        }
        const QString key = groupingKey(*incoming);
        qsizetype entry = -1;
        for (qsizetype i = 0; i < result.size(); ++i) {
            const FontElementData* candidate = fontOf(result[i]);
            if (candidate && groupingKey(*candidate) == key) {
                entry = i;
                break;
            }
        }
        if (entry < 0) {
            result.append(content);
            continue;
        }

        // The copy starts from the earlier record, so its family and settings stay and the
        // newcomer adds just faces and files.
        FontElementData merged = *fontOf(result[entry]);
        QSet<QString> faceIDs;
        for (const FontFace& face : merged.faces)
            faceIDs.insert(face.id());
        for (const FontFace& face : incoming->faces) {
            if (!faceIDs.contains(face.id()))
                merged.faces.append(face);
        }
        for (auto it = incoming->files.cbegin(); it != incoming->files.cend(); ++it) {
            // The group's own bytes win for a file it already has.
            if (!merged.files.contains(it.key()))
                merged.files.insert(it.key(), it.value());
        }
        // Both limits are inclusive: 40 faces plus 24 new ones merge at 64, while 25 make 65 and
        // the newcomer stays apart. A later, smaller match can still join the first entry, since
        // the search stops there.
        if (merged.faces.size() > maxMergedFaces || fileBytes(merged) > maxMergedFileBytes) {
            result.append(content);
            continue;
        }
        // The rebuilt content takes the earlier element's paste origin, not the newcomer's.
        const std::optional<CanvasPasteOrigin> origin = result[entry].pasteOrigin();
        const CanvasImportedContent font = CanvasImportedContent::font(merged);
        result[entry] = origin ? CanvasImportedContent::withOrigin(font, *origin) : font;
    }
    return result;
}

} // namespace quorvel
