// Opens and decodes the image file given as the first argument, in a process
// that has read no image before, and prints what it decoded and which image
// libraries the process then had mapped: its format's mime type, the
// decoded size, then one line per mapped image-format plugin or HEIF library.
#include "media/image_source.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QString>
#include <QTextStream>

#include <cstdio>

using namespace quorvel;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 3;
    const std::optional<ImageSource> source = ImageSource::open(file.readAll());
    QTextStream out(stdout);
    if (!source) {
        out << "unreadable\n";
        return 0;
    }
    const QImage image = source->decodeOriented(64);
    out << source->header().mimeType << ' ' << image.width() << 'x' << image.height() << '\n';
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 4;
    QSet<QString> mapped;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if (path.contains(QLatin1String("/imageformats/")) || path.contains(QLatin1String("libheif")))
            mapped.insert(path.section(u'/', -1));
    }
    for (const QString& name : mapped)
        out << name << '\n';
    return 0;
}
