// Writes saved colours into the list file given as the first argument: the
// colours of the second argument one by one ("#112233,#445566"), then the
// third argument's colour, during whose write it kills itself after the new
// list is staged and before it replaces the file.
#include "media/canvas_palette_importer.h"
#include "media/quorvel_saved_colors.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>

using namespace quorvel;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    QuorvelSavedColors list(QString::fromLocal8Bit(argv[1]));
    for (const QString& hex : QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','), Qt::SkipEmptyParts))
        list.add(*CanvasPaletteImporter::color(hex));
    list.writeOptions.beforeReplace = [] { std::raise(SIGKILL); };
    list.add(*CanvasPaletteImporter::color(QString::fromLocal8Bit(argv[3])));
    return 0;
}
