/*
 * Builds the window that lists the keyboard shortcuts, in two parts: a catalogue of sections and
 * rows, and a view that lays them out as labels in a scrolling column. Rows for menu commands take
 * their key text from the command table, while keys that are not looked up there are written out
 * in the catalogue. The catalogue is built on first use and then shared, and the view reads it
 * once, in its constructor.
 */
#include "ui/onboarding/onboarding_style.h"
#include "ui/onboarding/shortcuts_view.h"

#include "ui/app/quorvel_commands.h"
#include "ui/controls/quorvel_style.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

namespace {

QString shortcutKeyText(const QKeySequence& keys)
{
    // "Ctrl++" and "Ctrl+-" read as typing errors: the plus and minus keys
    // are named.
    QString text = keys.toString(QKeySequence::NativeText);
    // Only the last character is replaced: "Ctrl++" loses its final plus and becomes "Ctrl+Plus".
    // A lone "+" does not match and stays as it is.
    if (text.endsWith(QStringLiteral("++")))
        text = text.chopped(1) + QStringLiteral("Plus");
    else if (text.endsWith(QStringLiteral("+-")))
        text = text.chopped(1) + QStringLiteral("Minus");
    return text;
}

// The first binding of a menu command, as the menu shows it.
QString menuKeyText(ActionId id)
{
    // A command may have several bindings or none. Only the first is listed, and none gives an
    // empty key text.
    const QList<QKeySequence>& shortcuts = QuorvelCommands::instance().spec(id).shortcuts;
    return shortcuts.isEmpty() ? QString() : shortcutKeyText(shortcuts.first());
}

// Joins the first bindings of two paired commands in one row: "Ctrl++" and "Ctrl+-" would read
// "Ctrl+Plus / Ctrl+Minus".
QString eitherKeyText(ActionId first, ActionId second)
{
    return menuKeyText(first) + QStringLiteral(" / ") + menuKeyText(second);
}

} // namespace

const QList<ShortcutCatalog::Section>& ShortcutCatalog::sections()
{
    using A = ActionId;
    // A function-local static, so the command table is first asked when the catalogue is needed
    // and not during program start-up. The key texts are fixed from then on, and a binding changed
    // later would not appear. Rows built with shortcutKeyText or a plain string, such as Space or
    // J / K / L, do not follow the command table and must be edited here by hand.
    static const QList<Section> catalogue {
        {QStringLiteral("Boards"),
         {{menuKeyText(A::NewBoard), QStringLiteral("New board")},
          {menuKeyText(A::NewProject), QStringLiteral("New project")},
          {menuKeyText(A::OpenBoard), QStringLiteral("Open a board file")},
          {menuKeyText(A::QuickCapture), QStringLiteral("Quick Capture")},
          {menuKeyText(A::OpenWaitingRoom), QStringLiteral("Open Waiting Room")}}},
        {QStringLiteral("Canvas"),
         {{shortcutKeyText(QKeySequence(Qt::Key_A)), QStringLiteral("Annotate an element")},
          {shortcutKeyText(QKeySequence(Qt::Key_Space)) + QStringLiteral(" + drag"), QStringLiteral("Pan the canvas")},
          {menuKeyText(A::SelectAll), QStringLiteral("Select all")},
          {menuKeyText(A::Duplicate), QStringLiteral("Duplicate")},
          {shortcutKeyText(QKeySequence(Qt::Key_Backspace)), QStringLiteral("Delete selection")},
          {eitherKeyText(A::Undo, A::Redo), QStringLiteral("Undo / redo")},
          {menuKeyText(A::ToggleMetadata), QStringLiteral("Show or hide metadata")}}},
        {QStringLiteral("View"),
         {{eitherKeyText(A::ZoomIn, A::ZoomOut), QStringLiteral("Zoom in / out")},
          {menuKeyText(A::ActualSize), QStringLiteral("Actual size")},
          {menuKeyText(A::FitAllContent), QStringLiteral("Fit all content")},
          {menuKeyText(A::FitSelection), QStringLiteral("Fit selection")}}},
        {QStringLiteral("Search"),
         {{menuKeyText(A::FindReferences), QStringLiteral("Search references in this board")},
          {menuKeyText(A::FindInProject), QStringLiteral("Search the project")},
          {menuKeyText(A::FindRelated), QStringLiteral("Find related to selection")},
          {menuKeyText(A::FindBoard), QStringLiteral("Find a board in the sidebar")}}},
        {QStringLiteral("Video (one selected)"),
         {{shortcutKeyText(QKeySequence(Qt::Key_Space)), QStringLiteral("Play or pause")},
          {shortcutKeyText(QKeySequence(Qt::Key_Left)) + QStringLiteral(" / ") + shortcutKeyText(QKeySequence(Qt::Key_Right)),
           QStringLiteral("Seek 5 seconds")},
          {QStringLiteral("J / K / L"), QStringLiteral("Back 10 s / pause / forward 10 s")},
          {shortcutKeyText(QKeySequence(Qt::Key_M)), QStringLiteral("Mute")},
          {shortcutKeyText(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)), QStringLiteral("Capture the current frame")}}},
    };
    return catalogue;
}

// The Window flag makes this a separate top-level window even when it has a parent.
ShortcutsView::ShortcutsView(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("shortcuts.window"));
    setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    setFixedSize(kWidth, kHeight);
    // The colour is set through the palette, so child widgets made below inherit it as their own
    // window colour.
    QPalette paper = palette();
    paper.setColor(QPalette::Window, QuorvelStyle::paper.toColor());
    setPalette(paper);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("shortcuts.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, which lets each row's stretch push its keys to the
    // right edge. With the horizontal bar off there is no bar to reach wider content, so a row's
    // two texts must fit the fixed width less the 24-pixel margins on both sides.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("shortcuts.list"));
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    const QFont monospace = [] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPixelSize(12);
        return f;
    }();
    int sectionIndex = 0;
    for (const ShortcutCatalog::Section& section : ShortcutCatalog::sections()) {
        // The block and line layouts have no parent until addLayout attaches them, which also
        // hands over their ownership. The labels and dividers belong to the list from the start.
        auto* block = new QVBoxLayout();
        block->setSpacing(6);
        auto* title = new QLabel(section.title, list);
        // Numbered in catalogue order, from "shortcuts.section.0" for Boards to
        // "shortcuts.section.4" for Video, so reordering the sections renames their titles. The
        // action and key labels share one name each across all rows.
        title->setObjectName(QStringLiteral("shortcuts.section.%1").arg(sectionIndex++));
        title->setFont(OnboardingStyle::font(12, QFont::DemiBold));
        title->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 128);"));
        block->addWidget(title);
        for (const ShortcutCatalog::Row& row : section.rows) {
            auto* line = new QHBoxLayout();
            line->setContentsMargins(0, 0, 0, 0);
            auto* action = new QLabel(row.action, list);
            action->setObjectName(QStringLiteral("shortcuts.action"));
            action->setFont(OnboardingStyle::font(13));
            // The same colour as OnboardingStyle::primaryText in 8-bit channels: 0.1 * 255 rounds
            // to 26, 0.12 * 255 to 31 and 0.9 * 255 to 230.
            action->setStyleSheet(QStringLiteral("color: rgba(26, 26, 31, 230);"));
            line->addWidget(action, 0, Qt::AlignLeft | Qt::AlignVCenter);
            line->addStretch(1);
            auto* keys = new QLabel(row.keys, list);
            keys->setObjectName(QStringLiteral("shortcuts.keys"));
            keys->setFont(monospace);
            keys->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 128);"));
            keys->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->addWidget(keys, 0, Qt::AlignRight | Qt::AlignVCenter);
            block->addLayout(line);
            auto* divider = new QFrame(list);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 20);"));
            block->addWidget(divider);
        }
        column->addLayout(block);
    }
    // Takes up spare height at the bottom, so the sections keep their spacing when the list is
    // shorter than the view.
    column->addStretch(1);
    // Comes after the list has its layout, because QScrollArea needs the layout in place to show
    // the widget. The scroll area now owns the list.
    scroll->setWidget(list);
}

} // namespace quorvel
