// The application's processor mode for the tests, with processors that
// misbehave the way a parser can on a crafted file: one never returns and
// ignores cancellation, one crashes. "--hang=ID" and "--crash=ID" put them in
// place of the processor ID.
#include "metadata/metadata_processor_mode.h"
#include "metadata/metadata_processors.h"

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

void replace(const char* id, bool crashes)
{
    MetadataProcessorDescriptor descriptor;
    descriptor.id = QString::fromUtf8(id);
    for (const MetadataProcessorDescriptor& known : MetadataProcessors::descriptors()) {
        if (known.id == descriptor.id)
            descriptor = known;
    }
    MetadataProcessors::registerProcessor(std::make_shared<MisbehavingProcessor>(descriptor, crashes));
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
    }
    if (!MetadataProcessorMode::requested(argc, argv))
        return 2;
    return MetadataProcessorMode::run(argc, argv);
}
