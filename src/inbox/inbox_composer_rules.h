#pragma once

#include <QString>

namespace quorvel {

class InboxCaptureService;

// The composer's rules: what may be saved, the byte counter, and the save
// itself, which hands the text to the capture through a private clipboard
// of its own so the desktop's clipboard is never touched.
class InboxComposerRules {
public:
    InboxComposerRules() = delete;

    static constexpr qsizetype kByteLimit = 65536;

    // The text's size in UTF-8, all of it.
    static qsizetype byteCount(const QString& text);
    // "12 / 65,536 bytes".
    static QString counterText(const QString& text);
    // Something besides white space, within the byte limit.
    static bool canSave(const QString& text);
    // Captures the whole text (untrimmed) into the Waiting Room; false when
    // the capture found nothing to save (the model then says so).
    static bool save(const QString& text, InboxCaptureService& capture);
};

} // namespace quorvel
