#pragma once

namespace quorvel {

// The executable's processor mode: a headless helper that reads one
// extraction request line at a time on its standard input, runs the
// processor in this process and writes the answer line on its standard
// output, until its input ends. The application starts it (and kills it)
// through IsolatedMetadataProcessor.
class MetadataProcessorMode {
public:
    static constexpr const char* kArgument = "--metadata-processor";

    // True when the command line asks for this mode (its first argument).
    static bool requested(int argc, char** argv);
    // Runs the mode with a core application object; returns the exit code.
    static int run(int argc, char** argv);
    // Serves requests from `input` to `output` until `input` ends. Standard
    // output is first pointed at standard error, so a library that prints
    // cannot break an answer line.
    static int serve(int input, int output);
};

} // namespace quorvel
