#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace quorvel {

// The reference card of the application's most useful keys, by area. The
// key texts of menu commands are read from the menus' own bindings; the
// canvas's and the video tiles' keys are the ones their key handling uses.
namespace ShortcutCatalog {

struct Row {
    QString keys;
    QString action;
};

struct Section {
    QString title;
    QList<Row> rows;
};

const QList<Section>& sections();

} // namespace ShortcutCatalog

// The "Keyboard Shortcuts" window: the catalogue in a scrolling list on the
// paper background, 420 × 520.
class ShortcutsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 520;

    explicit ShortcutsView(QWidget* parent = nullptr);
};

} // namespace quorvel
