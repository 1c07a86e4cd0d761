#include "elements/note_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QThreadStorage>

#include <utility>

// Resources of a static library must be initialised explicitly, and the
// initialiser must be declared outside any namespace.
static void registerNoteFontResources()
{
    Q_INIT_RESOURCE(fonts);
}

static void initialiseNoteFontResources()
{
    static const bool registered = [] {
        registerNoteFontResources();
        return true;
    }();
    Q_UNUSED(registered);
}

namespace quorvel {

namespace {

QByteArray readResource(const QString& path)
{
    initialiseNoteFontResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("note font resource %s is missing from the build", qPrintable(path));
    return file.readAll();
}

// A thread's note fonts. Loading the font data parses the whole file, and
// every new font object makes text layout build a new fallback engine, which
// together cost far more than measuring a note. So each thread loads the
// font once and keeps its most recently used sizes, each made from the loaded
// font (a sized copy shares the parsed face and measures exactly like a font
// loaded at that size).
struct ThreadNoteFonts {
    QRawFont loaded;
    QList<std::pair<double, QRawFont>> recent; // most recently used first
};

constexpr qsizetype kRecentSizesPerThread = 8;
// The size the font data is loaded at; other sizes are copies of it.
constexpr double kLoadedPixelSize = 24;

QRawFont loadNoteFont(double pixelSize)
{
    return QRawFont(NoteFont::fontData(), pixelSize, QFont::PreferNoHinting);
}

QThreadStorage<ThreadNoteFonts*>& threadNoteFonts()
{
    // A finishing thread releases its storage in reverse order of creation.
    // Made after a first font load, this storage goes before the font
    // engine's own per-thread data, which releasing the kept fonts needs.
    // Never deleted: threads may still hold data in it at exit.
    static QThreadStorage<ThreadNoteFonts*>* storage = [] {
        loadNoteFont(kLoadedPixelSize);
        return new QThreadStorage<ThreadNoteFonts*>;
    }();
    return *storage;
}

} // namespace

QByteArray NoteFont::fontData()
{
    static const QByteArray data = readResource(QStringLiteral(":/fonts/Quicksand-Regular.ttf"));
    return data;
}

QByteArray NoteFont::licenceText()
{
    return readResource(QStringLiteral(":/fonts/Quicksand-OFL.txt"));
}

QRawFont NoteFont::rawFont(double pixelSize)
{
    QThreadStorage<ThreadNoteFonts*>& storage = threadNoteFonts();
    if (!storage.hasLocalData())
        storage.setLocalData(new ThreadNoteFonts{loadNoteFont(kLoadedPixelSize), {}});
    ThreadNoteFonts& fonts = *storage.localData();

    for (qsizetype i = 0; i < fonts.recent.size(); ++i) {
        if (fonts.recent[i].first == pixelSize) {
            if (i > 0)
                fonts.recent.move(i, 0);
            return fonts.recent.first().second;
        }
    }

    // A resized copy measures exactly like a font loaded at that size, with
    // two exceptions, which are loaded on their own: resizing treats a size
    // within rounding distance of the current one as unchanged, and below a
    // pixel FreeType may keep the previous size for one that rounds to nothing.
    const double loadedSize = fonts.loaded.pixelSize();
    const bool copyMeasuresAlike = pixelSize >= 1 && (pixelSize == loadedSize || !qFuzzyCompare(pixelSize, loadedSize));
    QRawFont sized = fonts.loaded;
    if (copyMeasuresAlike)
        sized.setPixelSize(pixelSize);
    else
        sized = loadNoteFont(pixelSize);
    fonts.recent.prepend({pixelSize, sized});
    if (fonts.recent.size() > kRecentSizesPerThread)
        fonts.recent.removeLast();
    return sized;
}

double NoteFont::lineHeightPerPoint()
{
    static const double ratio = [] {
        // At a pixel size of one em the metrics are whole design units.
        const QRawFont probe(fontData(), 1000, QFont::PreferNoHinting);
        const double unitsPerEm = probe.unitsPerEm();
        const QRawFont atEm(fontData(), unitsPerEm, QFont::PreferNoHinting);
        return (atEm.ascent() + atEm.descent() + atEm.leading()) / unitsPerEm;
    }();
    return ratio;
}

QString NoteFont::family()
{
    static QMutex mutex;
    static QString registered;
    QMutexLocker lock(&mutex);
    if (registered.isEmpty()) {
        const int id = QFontDatabase::addApplicationFontFromData(fontData());
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        registered = families.isEmpty() ? QStringLiteral("Quicksand") : families.first();
    }
    return registered;
}

QFont NoteFont::font(double pointSize)
{
    QFont font(family());
    font.setPointSizeF(pointSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferMatch);
    return font;
}

QString NoteFont::layoutText(const QString& text)
{
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    for (QChar& c : result) {
        if (c == u'\r' || c == u'\n' || c == QChar(0x0085) || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
    }
    return result;
}

} // namespace quorvel
