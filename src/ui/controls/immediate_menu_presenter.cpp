/*
 * Turns a list of entries into a native menu and opens it under an anchor widget. show() builds
 * the menu at once but opens it from a zero-delay timer, checking the anchor again at that point.
 */
#include "ui/controls/immediate_menu_presenter.h"

#include "ui/controls/symbol_icons.h"

#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace quorvel {

QMenu* ImmediateMenuPresenter::build(const std::vector<ImmediateMenuEntry>& entries)
{
    // The menu has no parent, so whoever calls build() must delete it; show() does so through
    // delete-on-close.
    auto* menu = new QMenu;
    for (const ImmediateMenuEntry& entry : entries) {
        switch (entry.kind) {
        case ImmediateMenuEntry::Kind::Heading: {
            QAction* item = menu->addAction(entry.title);
            item->setEnabled(false);
            break;
        }
        case ImmediateMenuEntry::Kind::Choice:
        case ImmediateMenuEntry::Kind::Action: {
            QAction* item = menu->addAction(entry.title);
            if (entry.kind == ImmediateMenuEntry::Kind::Choice) {
                item->setCheckable(true);
                item->setChecked(entry.selected);
            } else {
                const QIcon icon = SymbolIcons::icon(entry.symbol, menu->palette().color(QPalette::WindowText));
                if (!icon.isNull())
                    item->setIcon(icon);
            }
            item->setShortcut(QKeySequence());
            // Copies the callback into the connection, because the entries may be gone by the time
            // an item is chosen.
            auto perform = entry.perform;
            QObject::connect(item, &QAction::triggered, item, [perform] {
                if (perform)
                    perform();
            });
            break;
        }
        case ImmediateMenuEntry::Kind::Separator:
            menu->addSeparator();
            break;
        }
    }
    return menu;
}

void ImmediateMenuPresenter::show(const std::vector<ImmediateMenuEntry>& entries, QWidget* anchor)
{
    if (!anchor)
        return;
    QMenu* menu = build(entries);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> anchorRef(anchor);
    // The menu is the timer's context, so the callback is dropped if the menu is destroyed first.
    QTimer::singleShot(0, menu, [menu, anchorRef] {
        if (!anchorRef || !anchorRef->isVisible() || !anchorRef->window()->isVisible()) {
            // A menu that was never opened gets no close to delete it, so it is deleted
            // explicitly.
            menu->deleteLater();
            return;
        }
        // Drops down from the label's bottom-left corner.
        menu->popup(anchorRef->mapToGlobal(QPoint(0, anchorRef->height())));
    });
}

} // namespace quorvel
