/*
 * Turns one metadata job into an output by matching the descriptor's id against a chain of
 * comparisons. Jobs on stored files find them through contentPath(), which accepts only a SHA-256
 * name. The general and palette link jobs work from the output of an earlier job, handed in as
 * input.dependency, while note and font jobs read the source's text. An unknown id or an unusable
 * hash or font text throws a MetadataError, whereas a link with no image to sample returns an
 * ordinary output marked unavailable.
 */
#include "metadata/processors/builtin_metadata_processor.h"

#include "values/font_element_data.h"
#include "colour/output/metadata_error.h"
#include "metadata/processors/image_properties.h"
#include "metadata/processors/image_text_recognition.h"
#include "metadata/processors/metadata_font.h"
#include "metadata/processors/metadata_image.h"
#include "metadata/processors/metadata_segmenter.h"
#include "metadata/processors/metadata_typography.h"
#include "metadata/processors/metadata_web.h"
#include "metadata/processors/video_properties.h"
#include "colour/quantize/metadata_palette_sampler.h"
#include "platform/sha256.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

namespace {

MetadataOutput userText(const MetadataInput& input)
{
    MetadataOutput output;
    // Missing text counts as an empty string here and is no error, unlike in fontProperties().
    output.text = MetadataSegmenter::segments(input.source.text.value_or(QString()));
    output.provenance = QStringLiteral("User Added");
    return output;
}

MetadataOutput linkGeneral(const MetadataInput& input)
{
    if (!input.dependency)
        throw MetadataError::unsupported();
    MetadataOutput output = *input.dependency;
    // Only the copy loses its artifacts; the dependency keeps its own list, from which
    // linkPalette() picks its image.
    output.artifacts.clear();
    return output;
}

MetadataOutput linkPalette(const MetadataInput& input, const CancellationCheck& isCancelled)
{
    std::optional<MetadataArtifact> chosen;
    if (input.dependency) {
        // The first match in list order wins: if the favicon is listed ahead of the preview, the
        // favicon is sampled.
        for (const MetadataArtifact& artifact : input.dependency->artifacts) {
            if (artifact.role == QLatin1String("preview") || artifact.role == QLatin1String("favicon")) {
                chosen = artifact;
                break;
            }
        }
    }
    if (!chosen) {
        MetadataOutput output;
        output.unavailable = QStringLiteral("No palette source");
        return output;
    }
    // The source's crop is not applied to an artifact, hence nullopt; imagePalette() does pass it
    // on.
    const QImage image = MetadataImage::thumbnail(BuiltinMetadataProcessor::contentPath(input, chosen->hash.toLower()), 256, std::nullopt);
    MetadataOutput output = MetadataPaletteSampler::extract(image, isCancelled);
    // Set after sampling, since the sampler returns a whole new output.
    output.provenance = chosen->role == QLatin1String("preview") ? QStringLiteral("Preview Image") : QStringLiteral("Favicon");
    return output;
}

MetadataOutput imagePalette(const MetadataInput& input, const CancellationCheck& isCancelled)
{
    const QImage image = MetadataImage::thumbnail(BuiltinMetadataProcessor::contentPath(input), 256, input.source.crop);
    return MetadataPaletteSampler::extract(image, isCancelled);
}

MetadataOutput fontProperties(const MetadataInput& input)
{
    if (!input.source.text)
        throw MetadataError::invalidOutput();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input.source.text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw MetadataError::invalidOutput();
    // Decoding and extraction share the try, so a std::exception from either one ends as invalid
    // output.
    try {
        return MetadataFont::extract(FontElementData::fromJson(document.object()));
    } catch (const std::exception&) {
        throw MetadataError::invalidOutput(); // the decoder's own words are not the user's
    }
}

} // namespace

QString BuiltinMetadataProcessor::contentPath(const MetadataInput& input, const QString& hash)
{
    if (!isSha256Hex(hash))
        throw MetadataError::unsupported();
    // A hash that begins with 3fa9 lies in the subdirectory 3f, under its full name with no file
    // extension.
    return input.assetDirectory + u'/' + hash.left(2) + u'/' + hash;
}

QString BuiltinMetadataProcessor::contentPath(const MetadataInput& input)
{
    if (!input.source.assetHash)
        throw MetadataError::unsupported();
    return contentPath(input, *input.source.assetHash);
}

MetadataOutput BuiltinMetadataProcessor::extract(const MetadataInput& input, const CancellationCheck& isCancelled)
{
    // For the branches that are not given isCancelled, such as image.properties and
    // font.properties, this is the only point in this method where a cancelled job stops.
    throwIfCancelled(isCancelled);
    const QString& id = descriptor_.id;
    if (id == QLatin1String("image.properties"))
        return ImageProperties::extract(input);
    if (id == QLatin1String("image.palette"))
        return imagePalette(input, isCancelled);
    if (id == QLatin1String("image.ocr"))
        return ImageTextRecognition::extract(input, descriptor_.configuration, isCancelled);
    if (id == QLatin1String("link.general"))
        return linkGeneral(input);
    if (id == QLatin1String("link.palette"))
        return linkPalette(input, isCancelled);
    if (id == QLatin1String("video.properties"))
        return VideoProperties::extract(input, isCancelled);
    if (id == QLatin1String("note.text") || id == QLatin1String("palette.properties"))
        return userText(input);
    if (id == QLatin1String("font.properties"))
        return fontProperties(input);
    if (id == QLatin1String("link.fetch"))
        return MetadataWeb::fetch(input, MetadataWeb::transport(isCancelled), isCancelled);
    if (id == QLatin1String("link.text"))
        return MetadataWeb::text(input, isCancelled);
    if (id == QLatin1String("link.typography"))
        return MetadataTypography::extract(input, MetadataWeb::transport(isCancelled), isCancelled);
    throw MetadataError::unsupported();
}

} // namespace quorvel
