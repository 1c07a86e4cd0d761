#pragma once

#include <QByteArray>
#include <QFont>
#include <QRawFont>
#include <QString>

namespace quorvel {

// The one rounded typeface that notes are measured and drawn with. It is
// bundled with the application (OFL-licensed Quicksand), so a note has the
// same size on every machine whatever fonts the system has installed.
class NoteFont {
public:
    // The embedded font file. Safe from any thread.
    static QByteArray fontData();
    // The licence text shipped with the font.
    static QByteArray licenceText();

    // The note font at a pixel size (canvas points at zoom 1), unhinted so
    // that advances scale linearly with the size. Text layout with it still
    // falls back to system fonts for characters the font lacks, so note
    // measurement replaces those first (see NoteTextLayout). Fonts are kept per
    // thread (the last few sizes used): use the result on the calling thread
    // only.
    static QRawFont rawFont(double pixelSize);

    // Ascent + descent + line gap per point of font size, from the font's
    // design units. Metrics read from a sized font are rounded to 1/64
    // point, which would give tiny sizes no line height at all.
    static double lineHeightPerPoint();

    // The family registered with QFontDatabase, for text widgets (the note
    // editor) that need a QFont. Registers the font on first use; call on
    // the main thread.
    static QString family();
    static QFont font(double pointSize);

    // The text as the layout sees it: every line break (CR LF, CR, LF, NEL,
    // paragraph separator) becomes a line separator, which QTextLayout
    // breaks at.
    static QString layoutText(const QString& text);
};

} // namespace quorvel
