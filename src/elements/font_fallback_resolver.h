#pragma once

#include "elements/font_face_engine.h"

#include <QString>
#include <memory>

namespace quorvel {

// Finds a system font for a character a face lacks, from fontconfig's
// ordered list of sans-serif matches. Process-wide; any thread.
class FontFallbackResolver {
public:
    struct Match {
        std::shared_ptr<FontFaceEngine> face;
        QString family;
    };

    static FontFallbackResolver& shared();

    // The first installed font in fontconfig's order that has the
    // character; no face when none has it.
    Match faceFor(char32_t character);

private:
    FontFallbackResolver();
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quorvel
