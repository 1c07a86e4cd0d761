// The floor of the start-up benchmark: the least a Qt Widgets program does to
// put a window on the screen (an application, a main window with a label).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Quorvel")));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
