/*
 * Reads the facts of a video file from its container through FFmpeg and returns them as metadata
 * fields marked as embedded. The file's first bytes give the container label; the opened input
 * then has to pass the checks for cancellation, frame size and a usable duration before a field is
 * written. Fields follow in a fixed order: file facts, a group for each track up to a limit,
 * whether audio and subtitles exist, and last the container's tags. Failures throw, so the caller
 * never gets a partly filled result.
 */
#include "metadata/processors/video_properties.h"

#include "colour/output/metadata_error.h"
#include "metadata/processors/builtin_metadata_processor.h"
#include "metadata/processors/image_properties.h"
#include "metadata/processors/metadata_numbers.h"
#include "media/video_input.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <memory>

namespace quorvel {

namespace {

// Container tags mapped to the common metadata keys, in the order they are
// looked for.
const std::vector<std::pair<const char*, const char*>>& commonKeys()
{
    // The order decides between tags that share a key, since the first non-empty value wins:
    // "comment" is preferred to "description", and "creation_time" to "date".
    static const std::vector<std::pair<const char*, const char*>> table = {
        {"title", "title"},
        {"artist", "artist"},
        {"album", "albumName"},
        {"author", "author"},
        {"composer", "creator"},
        {"comment", "description"},
        {"description", "description"},
        {"creation_time", "creationDate"},
        {"date", "creationDate"},
        {"copyright", "copyrights"},
        {"publisher", "publisher"},
        {"genre", "type"},
        {"language", "language"},
        {"location", "location"},
        {"com.apple.quicktime.location.ISO6709", "location"},
        {"com.apple.quicktime.make", "make"},
        {"make", "make"},
        {"com.apple.quicktime.model", "model"},
        {"model", "model"},
        {"com.apple.quicktime.software", "software"},
        {"software", "software"},
    };
    return table;
}

// Gives a track its four-character QuickTime type code. FFmpeg has no media type for timecode
// tracks, so they are told by their codec tag, and whatever remains is "meta".
QString mediaType(const AVStream* stream)
{
    switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return QStringLiteral("vide");
    case AVMEDIA_TYPE_AUDIO: return QStringLiteral("soun");
    case AVMEDIA_TYPE_SUBTITLE: return QStringLiteral("sbtl");
    default:
        if (stream->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd'))
            return QStringLiteral("tmcd");
        return QStringLiteral("meta");
    }
}

// The tag packs four characters with the first in the lowest byte: 0x31637661 holds 61 76 63 31
// and gives "avc1". A tag with an unprintable byte is shown as a decimal number, and a tag of 0
// falls back to FFmpeg's name for the codec.
QString codecName(const AVCodecParameters* parameters)
{
    const uint32_t tag = parameters->codec_tag;
    if (tag == 0)
        return QString::fromLatin1(avcodec_get_name(parameters->codec_id));
    char text[4];
    for (int index = 0; index < 4; ++index) {
        const unsigned char byte = static_cast<unsigned char>((tag >> (8 * index)) & 0xFF);
        if (byte < 0x20 || byte > 0x7E)
            return QString::number(tag);
        text[index] = static_cast<char>(byte);
    }
    return QString::fromLatin1(text, 4);
}

// The rotation of the track's transform (the container's display matrix,
// a b / c d in 16.16 fixed point), as atan2(b, a) in degrees.
double rotationOf(const AVStream* stream)
{
    const uint8_t* side = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    // A track without a display matrix counts as unrotated.
    if (!side)
        return 0;
    const auto* matrix = reinterpret_cast<const int32_t*>(side);
    // A quarter turn has 0 and 65536 here, so atan2(1, 0) gives 90 degrees. The common scale does
    // not affect the angle.
    const double a = matrix[0] / 65536.0;
    const double b = matrix[1] / 65536.0;
    const double degrees = std::atan2(b, a) * 180.0 / M_PI;
    return std::isfinite(degrees) && degrees != 0.0 ? degrees : 0.0;
}

// The number repeats a numeric value in a form that needs no parsing; a field without one leaves
// it unset.
void append(std::vector<MetadataField>& fields, const QString& key, const QString& label, const QString& value, std::optional<double> number = {},
            bool sensitive = false)
{
    fields.push_back(MetadataField{key, label, value, number, sensitive});
}

} // namespace

QString VideoProperties::containerType(const QByteArray& head)
{
    // Bytes 4 to 7 hold the box type and bytes 8 to 11 the major brand, hence the minimum of 12.
    // The QuickTime brand is padded with two spaces.
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp")
        return head.mid(8, 4) == "qt  " ? QStringLiteral("video/quicktime") : QStringLiteral("video/mp4");
    return QStringLiteral("application/octet-stream");
}

MetadataOutput VideoProperties::extract(const MetadataInput& input, const CancellationCheck& isCancelled)
{
    const QString path = BuiltinMetadataProcessor::contentPath(input);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MetadataError::unsupported();
    // This is only the label for the "mime" field; whether the file is accepted is decided by
    // VideoInput::open and the checks after it.
    const QString mime = containerType(file.read(64));
    file.close();

    // The content file has no extension: the container is recognised by its
    // bytes, and only MP4 and QuickTime are read (a board from elsewhere may
    // hold anything under a video's name, a playlist naming other files too).
    const std::unique_ptr<VideoInput> video = VideoInput::open(path, [&isCancelled] { return isCancelled && isCancelled(); });
    if (!video) {
        // Opening may have ended because of a cancellation, which has to be reported as such and
        // not as an unsupported file.
        throwIfCancelled(isCancelled);
        throw MetadataError::unsupported();
    }
    // Reading the stream facts may decode a frame: never one larger than an
    // image may be.
    if (!video->framesWithinPixelLimit())
        throw MetadataError::unsupported();
    AVFormatContext* const context = video->context();
    // Picture sizes of some codecs are known only once their headers are read.
    video->readStreamInfo();
    throwIfCancelled(isCancelled);
    // FFmpeg counts the duration in millionths of a second: 12500000 becomes 12.5 and is shown as
    // "12.500". An unknown duration is negative there, turns into NAN and is refused below.
    const double duration = context->duration > 0 ? static_cast<double>(context->duration) / AV_TIME_BASE : NAN;
    if (!std::isfinite(duration) || duration <= 0)
        throw MetadataError::unsupported();

    MetadataOutput output;
    output.provenance = QStringLiteral("Embedded");
    std::vector<MetadataField>& fields = output.fields;
    append(fields, QStringLiteral("duration"), QStringLiteral("Duration (s)"), QString::asprintf("%.3f", duration), duration);
    append(fields, QStringLiteral("mime"), QStringLiteral("Container"), mime);
    const qint64 bytes = QFileInfo(path).size();
    append(fields, QStringLiteral("bytes"), QStringLiteral("Bytes"), QString::number(bytes), static_cast<double>(bytes));

    bool audio = false;
    bool subtitle = false;
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream* stream = context->streams[index];
        // Both flags are set ahead of the track limit, so a subtitle stream at index 20 is still
        // reported although it gets no fields of its own.
        audio = audio || stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        subtitle = subtitle || stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
        if (index >= static_cast<unsigned>(kMaxTracks))
            continue;
        throwIfCancelled(isCancelled);
        const AVCodecParameters* parameters = stream->codecpar;
        const QString prefix = QStringLiteral("track.") + QString::number(index) + u'.';
        // Keys count tracks from 0 and labels from 1: "track.0.type" is labelled "Track 1".
        append(fields, prefix + QStringLiteral("type"), QStringLiteral("Track ") + QString::number(index + 1), mediaType(stream));
        append(fields, prefix + QStringLiteral("codec"), QStringLiteral("Codec"), codecName(parameters));
        if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && parameters->sample_rate > 0) {
            const int channels = parameters->ch_layout.nb_channels;
            append(fields, prefix + QStringLiteral("channels"), QStringLiteral("Audio Channels"), QString::number(channels), channels);
            // A whole number of samples a second: "44100", never "44100.0".
            const int rate = parameters->sample_rate;
            append(fields, prefix + QStringLiteral("sampleRate"), QStringLiteral("Sample Rate (Hz)"), QString::number(rate), rate);
        }
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            const double rotation = rotationOf(stream);
            const double radians = rotation * M_PI / 180.0;
            const double w = parameters->width;
            const double h = parameters->height;
            // This is the upright box around the turned picture: 1920 x 1080 at 90 degrees gives
            // 1080 x 1920. The cosine of a right angle comes out close to zero but not exact, so
            // the sums are rounded to whole pixels.
            const double shownWidth = std::round(std::abs(w * std::cos(radians)) + std::abs(h * std::sin(radians)));
            const double shownHeight = std::round(std::abs(w * std::sin(radians)) + std::abs(h * std::cos(radians)));
            // The average rate is preferred and r_frame_rate stands in when it is unknown;
            // 30000/1001 is shown as "29.97 fps". A zero denominator gives 0 instead of a division
            // by zero.
            AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
            const double fps = rate.den > 0 ? av_q2d(rate) : 0.0;
            append(fields, prefix + QStringLiteral("width"), QStringLiteral("Width (px)"), QString::number(qint64(shownWidth)), shownWidth);
            append(fields, prefix + QStringLiteral("height"), QStringLiteral("Height (px)"), QString::number(qint64(shownHeight)), shownHeight);
            append(fields, prefix + QStringLiteral("fps"), QStringLiteral("Frame Rate (nominal)"), QString::asprintf("%.2f fps", fps), fps);
            append(fields, prefix + QStringLiteral("rotation"), QStringLiteral("Rotation"), QString::asprintf("%.0f degrees", rotation + 0.0));
        }
        const double bitrate = static_cast<double>(parameters->bit_rate);
        // FFmpeg reports an unknown bit rate as 0, and the field is then left out.
        if (bitrate > 0 && std::isfinite(bitrate))
            append(fields, prefix + QStringLiteral("bitrate"), QStringLiteral("Bitrate (estimated)"), QString::asprintf("%.0f bps", bitrate), bitrate);
        if (const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0)) {
            const QString code = QString::fromUtf8(language->value);
            // The code "und" stands for an undetermined language and tells the reader nothing.
            if (!code.isEmpty() && code != QLatin1String("und"))
                append(fields, prefix + QStringLiteral("language"), QStringLiteral("Language"), code);
        }
    }
    append(fields, QStringLiteral("audio"), QStringLiteral("Audio"), audio ? QStringLiteral("Present") : QStringLiteral("No audio track"));
    append(fields, QStringLiteral("subtitle"), QStringLiteral("Subtitle"),
           subtitle ? QStringLiteral("Present") : QStringLiteral("No subtitle track"));

    int items = 0;
    for (const auto& [tag, common] : commonKeys()) {
        if (items >= kMaxItems)
            break;
        const AVDictionaryEntry* entry = av_dict_get(context->metadata, tag, nullptr, 0);
        if (!entry)
            continue;
        // Tags that are found count towards the limit even when they are skipped below as repeated
        // or empty.
        ++items;
        const QString key = QStringLiteral("embedded.") + QLatin1String(common);
        // The prefix keeps "embedded.language" apart from "track.0.language" in this search. An
        // empty value adds no field, so a later tag with the same key can still supply one: an
        // empty "creation_time" leaves room for "date".
        const bool seen = std::any_of(fields.cbegin(), fields.cend(), [&](const MetadataField& f) { return f.key == key; });
        const QString value = QString::fromUtf8(entry->value).left(kMaxValueCharacters);
        if (seen || value.isEmpty())
            continue;
        // Where a video was made is as private as a photo's position.
        const bool sensitive = QLatin1String(common) == QLatin1String("location") || ImageProperties::isSensitiveKey(QLatin1String(common));
        append(fields, key, QLatin1String(common), value, std::nullopt, sensitive);
    }
    return output;
}

} // namespace quorvel
