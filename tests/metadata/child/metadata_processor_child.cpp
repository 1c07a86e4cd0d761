// The application's processor mode for the tests, with processors that
// misbehave the way a parser can on a crafted file: one never returns and
// ignores cancellation, one crashes. "--hang=ID" and "--crash=ID" put them in
// place of the processor ID. "--answer=ID:BYTES" puts in its place one that
// answers with recognised words (a text and a box each) whose encoding
// comes to about BYTES bytes, never more: word N reads "word" and N in
// seven digits.
#include "metadata/metadata_processor_mode.h"
#include "metadata/metadata_processors.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

using namespace quorvel;

namespace {

class MisbehavingProcessor : public MetadataProcessor {
public:
    MisbehavingProcessor(MetadataProcessorDescriptor descriptor, bool crashes)
        : descriptor_(std::move(descriptor))
        , crashes_(crashes)
    {
    }
    MetadataProcessorDescriptor descriptor() const override { return descriptor_; }
    MetadataOutput extract(const MetadataInput&, const CancellationCheck&) override
    {
        if (crashes_)
            std::abort();
        for (;;)
            ::pause();
    }

private:
    MetadataProcessorDescriptor descriptor_;
    bool crashes_;
};

class WordyProcessor : public MetadataProcessor {
public:
    WordyProcessor(MetadataProcessorDescriptor descriptor, qint64 bytes)
        : descriptor_(std::move(descriptor))
        , bytes_(bytes)
    {
    }
    MetadataProcessorDescriptor descriptor() const override { return descriptor_; }
    MetadataOutput extract(const MetadataInput&, const CancellationCheck&) override
    {
        MetadataOutput output;
        const qsizetype empty = output.encoded().size();
        output.text.push_back(word(9999999));
        const qsizetype perWord = output.encoded().size() - empty + 1; // the longest, with its comma
        const qint64 words = std::max<qint64>(1, (bytes_ - empty) / perWord);
        output.text.clear();
        output.text.reserve(size_t(words));
        for (qint64 ordinal = 0; ordinal < words; ++ordinal)
            output.text.push_back(word(int(ordinal)));
        return output;
    }

    static MetadataText word(int ordinal)
    {
        MetadataText segment;
        segment.ordinal = ordinal;
        segment.text = QStringLiteral("word%1").arg(ordinal, 7, 10, QLatin1Char('0'));
        segment.box = std::vector<double>{0.125 * double(ordinal % 8), 0.5, 0.0625, 0.03125};
        segment.confidence = 0.875;
        return segment;
    }

private:
    MetadataProcessorDescriptor descriptor_;
    qint64 bytes_;
};

MetadataProcessorDescriptor descriptorOf(const QString& id)
{
    MetadataProcessorDescriptor descriptor;
    descriptor.id = id;
    for (const MetadataProcessorDescriptor& known : MetadataProcessors::descriptors()) {
        if (known.id == descriptor.id)
            descriptor = known;
    }
    return descriptor;
}

void replace(const char* id, bool crashes)
{
    MetadataProcessors::registerProcessor(std::make_shared<MisbehavingProcessor>(descriptorOf(QString::fromUtf8(id)), crashes));
}

} // namespace

int main(int argc, char** argv)
{
    const rlimit noCoreFiles{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCoreFiles);
    for (int index = 2; index < argc; ++index) {
        if (std::strncmp(argv[index], "--hang=", 7) == 0)
            replace(argv[index] + 7, false);
        else if (std::strncmp(argv[index], "--crash=", 8) == 0)
            replace(argv[index] + 8, true);
        else if (std::strncmp(argv[index], "--answer=", 9) == 0) {
            const QStringList parts = QString::fromUtf8(argv[index] + 9).split(QLatin1Char(':'));
            if (parts.size() == 2)
                MetadataProcessors::registerProcessor(std::make_shared<WordyProcessor>(descriptorOf(parts[0]), parts[1].toLongLong()));
        }
    }
    if (!MetadataProcessorMode::requested(argc, argv))
        return 2;
    return MetadataProcessorMode::run(argc, argv);
}
