#include "metadata/processors/image_text_recognition.h"

#include "values/canonical_text.h"
#include "colour/output/metadata_error.h"
#include "metadata/processors/builtin_metadata_processor.h"
#include "metadata/processors/metadata_image.h"
#include "metadata/processors/stable_merge_sort.h"

#include <QMap>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace quorvel {

namespace {

constexpr double kSameLine = 0.015;

// Tesseract parallelises with OpenMP across every core, and its idle threads
// spin: background recognition, one at a time behind its gate, must not take
// the whole machine. The runtime reads OMP_THREAD_LIMIT when it loads, which
// is before this code runs, and Tesseract asks for its thread counts
// explicitly; allowing no active parallel level makes every one of its
// parallel regions run on the calling thread alone.
void limitRecognitionThreads()
{
    using SetLevels = void (*)(int);
    static const auto setMaxActiveLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels)
        setMaxActiveLevels(0);
}

// Language codes of the recognizer's own form mapped to trained data.
const QMap<QString, QString>& languageTable()
{
    static const QMap<QString, QString> table = {
        {QStringLiteral("en-US"), QStringLiteral("eng")}, {QStringLiteral("en-GB"), QStringLiteral("eng")},
        {QStringLiteral("de-DE"), QStringLiteral("deu")}, {QStringLiteral("fr-FR"), QStringLiteral("fra")},
        {QStringLiteral("es-ES"), QStringLiteral("spa")}, {QStringLiteral("it-IT"), QStringLiteral("ita")},
        {QStringLiteral("pt-BR"), QStringLiteral("por")}, {QStringLiteral("nl-NL"), QStringLiteral("nld")},
        {QStringLiteral("ja-JP"), QStringLiteral("jpn")}, {QStringLiteral("ko-KR"), QStringLiteral("kor")},
        {QStringLiteral("zh-Hans"), QStringLiteral("chi_sim")}, {QStringLiteral("zh-Hant"), QStringLiteral("chi_tra")},
        {QStringLiteral("ru-RU"), QStringLiteral("rus")}, {QStringLiteral("uk-UA"), QStringLiteral("ukr")},
    };
    return table;
}

QStringList readInstalledTrainedData()
{
    limitRecognitionThreads();
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "eng") != 0)
        return {};
    std::vector<std::string> names;
    api.GetAvailableLanguagesAsVector(&names);
    QStringList result;
    for (const std::string& name : names) {
        if (name != "osd")
            result.append(QString::fromStdString(name));
    }
    return result;
}

// Trained data is installed with the system's packages: read once per run
// of the application.
QStringList installedTrainedData()
{
    static const QStringList installed = readInstalledTrainedData();
    return installed;
}

// The trained data for the configuration, in order; unsupported when a
// piece names nothing installed, or there are none or more than five.
std::string trainedDataFor(const QString& configuration)
{
    if (configuration == QLatin1String("default"))
        return "eng";
    const QStringList pieces = configuration.split(u',', Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.size() > ImageTextRecognition::kMaxLanguages)
        throw MetadataError::unsupported();
    const QStringList installed = installedTrainedData();
    QStringList data;
    for (const QString& piece : pieces) {
        const QString name = languageTable().value(piece, piece);
        if (!installed.contains(name))
            throw MetadataError::unsupported();
        data.append(name);
    }
    return data.join(u'+').toStdString();
}

std::atomic<int> startedEngines{0};

// One recogniser per thread, kept loaded between images: starting Tesseract
// (reading its model) costs more than recognising a typical image.
// Instances are not shared between threads; each thread's lives as long as
// the thread.
tesseract::TessBaseAPI& engineFor(const std::string& languages)
{
    struct Engine {
        std::string languages;
        std::unique_ptr<tesseract::TessBaseAPI> api;
    };
    thread_local Engine engine;
    if (engine.api && engine.languages == languages)
        return *engine.api;
    engine.api.reset();
    limitRecognitionThreads();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw MetadataError::unsupported();
    api->SetVariable("debug_file", "/dev/null");
    api->SetVariable("user_defined_dpi", "300");
    ++startedEngines;
    engine = Engine{languages, std::move(api)};
    return *engine.api;
}

// Forgets the image and its results on every path, keeping the model.
struct ClearAfterRecognition {
    tesseract::TessBaseAPI& api;
    ~ClearAfterRecognition() { api.Clear(); }
};

struct CancelState {
    const CancellationCheck* isCancelled;
};

bool cancelRecognition(void* state, int)
{
    const auto* cancel = static_cast<CancelState*>(state);
    return *cancel->isCancelled && (*cancel->isCancelled)();
}

} // namespace

int ImageTextRecognition::enginesStarted()
{
    return startedEngines.load();
}

QStringList ImageTextRecognition::supportedLanguages()
{
    const QStringList installed = installedTrainedData();
    QStringList codes = installed;
    for (auto it = languageTable().cbegin(); it != languageTable().cend(); ++it) {
        if (installed.contains(it.value()))
            codes.append(it.key());
    }
    return codes;
}

bool ImageTextRecognition::comesBefore(const Observation& a, const Observation& b)
{
    const double midA = a.y + a.height / 2;
    const double midB = b.y + b.height / 2;
    if (std::abs(midA - midB) > kSameLine)
        return midA < midB; // higher on the image
    return a.x < b.x;
}

std::vector<MetadataText> ImageTextRecognition::segments(std::vector<Observation> observations)
{
    stableMergeSort(observations, comesBefore);
    if (observations.size() > static_cast<std::size_t>(kMaxObservations))
        observations.resize(kMaxObservations);
    std::vector<MetadataText> result;
    for (std::size_t index = 0; index < observations.size(); ++index) {
        const Observation& o = observations[index];
        const double left = std::max(0.0, o.x);
        const double top = std::max(0.0, o.y);
        const double right = std::min(1.0, o.x + o.width);
        const double bottom = std::min(1.0, o.y + o.height);
        if (!(right > left) || !(bottom > top))
            continue;
        MetadataText segment;
        segment.ordinal = static_cast<int>(index);
        segment.text = graphemePrefix(o.text, kMaxCharacters);
        segment.box = std::vector<double>{left, top, right - left, bottom - top};
        segment.confidence = std::isfinite(o.confidence) ? std::clamp(o.confidence, 0.0, 1.0) : 0.0;
        result.push_back(std::move(segment));
    }
    return result;
}

MetadataOutput ImageTextRecognition::extract(const MetadataInput& input, const QString& configuration, const CancellationCheck& isCancelled)
{
    const QString path = BuiltinMetadataProcessor::contentPath(input);
    const std::string languages = trainedDataFor(configuration);
    const QImage image = MetadataImage::thumbnail(path, kMaxPixels, input.source.crop).convertToFormat(QImage::Format_RGB888);

    tesseract::TessBaseAPI& api = engineFor(languages);
    const ClearAfterRecognition clear{api};
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(image.constBits(), image.width(), image.height(), 3, static_cast<int>(image.bytesPerLine()));

    CancelState cancel{&isCancelled};
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = cancelRecognition;
    monitor.cancel_this = &cancel;
    const int status = api.Recognize(&monitor);
    throwIfCancelled(isCancelled);
    if (status != 0)
        throw MetadataError::unsupported();

    std::vector<Observation> observations;
    const double width = image.width();
    const double height = image.height();
    std::unique_ptr<tesseract::ResultIterator> lines(api.GetIterator());
    if (lines) {
        do {
            std::unique_ptr<char[]> text(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text)
                continue;
            const QString line = QString::fromUtf8(text.get()).trimmed();
            if (line.isEmpty())
                continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!lines->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                continue;
            Observation observation;
            observation.x = left / width;
            observation.y = top / height;
            observation.width = (right - left) / width;
            observation.height = (bottom - top) / height;
            observation.text = line;
            observation.confidence = lines->Confidence(tesseract::RIL_TEXTLINE) / 100.0;
            observations.push_back(std::move(observation));
        } while (lines->Next(tesseract::RIL_TEXTLINE));
    }

    MetadataOutput output;
    output.text = segments(std::move(observations));
    output.provenance = QStringLiteral("Recognized");
    output.coverage = (input.source.crop ? QStringLiteral("Cropped region only; ") : QString())
                      + QStringLiteral("First displayed frame; recognition bounded to 2400 pixels");
    return output;
}

} // namespace quorvel
