#include "elements/note_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QMutex>
#include <QStringList>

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
    return QRawFont(fontData(), pixelSize, QFont::PreferNoHinting);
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
