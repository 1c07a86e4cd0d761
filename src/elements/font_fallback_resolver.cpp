/*
 * Finds a system font that has a given character and opens it. State asks fontconfig once for its
 * fonts, sorted by closeness to sans-serif; faceFor takes the first in that order whose character
 * set holds the character, and remembers both the choice and the opened face. One mutex is held
 * throughout faceFor, file reading included, so a first lookup can make other threads wait.
 */
#include "elements/font_fallback_resolver.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace quorvel {

namespace {

// System font files are read like any outside file: regular and bounded.
constexpr qint64 kFallbackMaxFileBytes = 33554432;

struct FallbackCandidate {
    QString path;
    int index = 0;
    QString family;
    FcCharSet* characters = nullptr; // owned by the font set
};

// Returns an empty array when the file cannot be opened, is not a regular file, is empty or
// exceeds the limit; FontFaceEngine::open turns that into a null engine.
QByteArray fallbackFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QFileInfo info(file.fileName());
    if (!info.isFile() || file.size() <= 0 || file.size() > kFallbackMaxFileBytes)
        return {};
    return file.read(kFallbackMaxFileBytes);
}

} // namespace

struct FontFallbackResolver::State {
    std::mutex mutex;
    FcFontSet* fonts = nullptr;
    QList<FallbackCandidate> candidates;
    QHash<char32_t, int> chosen; // character -> candidate, -1 for none
    QHash<QString, std::shared_ptr<FontFaceEngine>> faces;

    State()
    {
        FcInit();
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // FcFalse turns trimming off, so fonts that add no further characters stay in the list.
        fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy(pattern);
        if (!fonts)
            return;
        for (int i = 0; i < fonts->nfont; ++i) {
            FcPattern* font = fonts->fonts[i];
            FcChar8* file = nullptr;
            FcChar8* family = nullptr;
            FcCharSet* characters = nullptr;
            int index = 0;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch
                || FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch)
                continue;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch)
                family = nullptr;
            // The upper 16 bits of a fontconfig index can select a named instance of a variable
            // font. Only the face number is kept: 0x20001 becomes 1.
            candidates.append({QString::fromUtf8(reinterpret_cast<const char*>(file)), index & 0xFFFF,
                               family ? QString::fromUtf8(reinterpret_cast<const char*>(family)) : QString(),
                               characters});
        }
    }
    // Also ends the life of the character sets that the candidates point to.
    ~State()
    {
        if (fonts)
            FcFontSetDestroy(fonts);
    }
};

FontFallbackResolver& FontFallbackResolver::shared()
{
    static FontFallbackResolver resolver;
    return resolver;
}

FontFallbackResolver::FontFallbackResolver()
    : state_(std::make_shared<State>())
{
}

FontFallbackResolver::Match FontFallbackResolver::faceFor(char32_t character)
{
    std::lock_guard lock(state_->mutex);
    // -2 means the character was never looked up, while -1 records a search that found nothing, so
    // such a character does not cause another walk.
    int chosen = state_->chosen.value(character, -2);
    if (chosen == -2) {
        chosen = -1;
        for (int i = 0; i < state_->candidates.size(); ++i) {
            if (FcCharSetHasChar(state_->candidates[i].characters, character)) {
                chosen = i;
                break;
            }
        }
        state_->chosen.insert(character, chosen);
    }
    if (chosen < 0)
        return {};
    const FallbackCandidate& candidate = state_->candidates[chosen];
    // The index is part of the key because one collection file can hold several faces.
    const QString faceKey = candidate.path + QLatin1Char(':') + QString::number(candidate.index);
    auto found = state_->faces.constFind(faceKey);
    // A null engine is stored too, so a file that failed to open is not read again.
    if (found == state_->faces.constEnd())
        found = state_->faces.insert(faceKey, FontFaceEngine::open(fallbackFileBytes(candidate.path), candidate.index));
    if (!*found)
        return {};
    return {*found, candidate.family};
}

} // namespace quorvel
