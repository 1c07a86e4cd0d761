// Renders every shared control in each state to PNG files for a person to
// look at. Runs only when QUORVEL_SHOT_DIR names a folder.
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_toggle_button.h"
#include "ui/controls/quorvel_tooltip_bubble.h"
#include "ui/controls/immediate_menu_presenter.h"

#include <QDir>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// An unset variable and an empty one both give an empty string, and the tests skip on either.
QString controlShotDir()
{
    return qEnvironmentVariable("QUORVEL_SHOT_DIR");
}

// A surface that paints paper or the chrome panel behind its children.
class Surface : public QWidget {
public:
    explicit Surface(bool dark)
        : dark_(dark)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (dark_)
            QuorvelStyle::paintPanelBackground(p, QRectF(rect()).adjusted(4, 4, -4, -4), 15);
        else
            p.fillRect(rect(), QuorvelStyle::paper.toColor());
    }

private:
    bool dark_;
};

// The toggle shots turn a running number from 0 to 3 into a state, so the order must match the
// order the pictures are meant to have.
enum class State { Rest, Hovered, Pressed, Disabled };

// Brings a button into a state through the events it would get in use, without moving the real
// pointer. Rest needs nothing. The button should already be shown and laid out, since the press
// aims at the centre of its rectangle.
void putInState(QuorvelButton* button, State state)
{
    if (state == State::Hovered) {
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QCoreApplication::sendEvent(button, &enter);
    } else if (state == State::Pressed) {
        // No release follows, so the button is still held down when the picture is taken.
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    } else if (state == State::Disabled) {
        button->setEnabled(false);
    }
}

// grab() renders the widget with its children into a pixmap, so the picture does not depend on
// what covers the window on screen. An existing file of the same name is overwritten.
void save(QWidget* widget, const QString& name)
{
    widget->grab().save(QDir(controlShotDir()).filePath(name));
}

TEST(ControlShots, ButtonsInEveryState)
{
    if (controlShotDir().isEmpty())
        GTEST_SKIP() << "QUORVEL_SHOT_DIR not set";
    QDir().mkpath(controlShotDir());
    // The pictures are taken right after the state changes, so an animation would be caught
    // partway. The setting is static and is put back at the end of the test.
    QuorvelButton::setReduceMotion(true);
    const QList<std::pair<QuorvelButtonKind, QString>> kinds {
        { QuorvelButtonKind::Primary, "Primary" }, { QuorvelButtonKind::Secondary, "Secondary" },
        { QuorvelButtonKind::Ghost, "Ghost" }, { QuorvelButtonKind::Destructive, "Delete" },
        { QuorvelButtonKind::Floating, "Floating" },
    };
    const QList<std::pair<State, QString>> states {
        { State::Rest, "rest" }, { State::Hovered, "hovered" }, { State::Pressed, "pressed" }, { State::Disabled, "disabled" },
    };
    for (const auto tone : { QuorvelButtonTone::OnLight, QuorvelButtonTone::OnDark, QuorvelButtonTone::Automatic }) {
        // Only the OnDark tone gets the dark panel; Automatic is drawn on paper like OnLight.
        Surface surface(tone == QuorvelButtonTone::OnDark);
        auto* grid = new QGridLayout(&surface);
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setSpacing(10);
        // States run across and kinds run down. Row 0 holds the headings, and column 0 stays empty
        // because everything is placed at c + 1.
        for (int c = 0; c < states.size(); ++c) {
            auto* heading = new QLabel(states[c].second);
            // The default text colour is meant for a light ground, so the headings take the
            // panel's foreground here.
            if (tone == QuorvelButtonTone::OnDark) {
                QPalette pal = heading->palette();
                pal.setColor(QPalette::WindowText, QuorvelStyle::panelForeground.toColor());
                heading->setPalette(pal);
            }
            grid->addWidget(heading, 0, c + 1);
        }
        // States are only noted while the grid is built and applied once the surface is shown,
        // when each button has its final size and can take input.
        QList<std::pair<QuorvelButton*, State>> pending;
        int row = 1;
        for (const auto& [kind, label] : kinds) {
            for (int c = 0; c < states.size(); ++c) {
                auto* text = new QuorvelButton;
                text->setStyle(QuorvelButtonStyle { kind, QuorvelButtonSize::Regular, tone });
                text->setText(label);
                grid->addWidget(text, row, c + 1);
                auto* icon = new QuorvelButton;
                icon->setStyle(QuorvelIconButtonStyle { kind, QuorvelButtonSize::Regular, tone });
                icon->setSymbol(QStringLiteral("viewfinder"));
                grid->addWidget(icon, row + 1, c + 1);
                pending.append({ text, states[c].first });
                pending.append({ icon, states[c].first });
            }
            // Each kind fills two rows, text above icon. Five kinds take rows 1 to 10, so the
            // Compact and Large samples land in rows 11 and 12.
            row += 2;
        }
        for (const auto size : { QuorvelButtonSize::Compact, QuorvelButtonSize::Large }) {
            auto* text = new QuorvelButton;
            text->setStyle(QuorvelButtonStyle { QuorvelButtonKind::Secondary, size, tone });
            text->setText(size == QuorvelButtonSize::Compact ? "Compact" : "Large");
            grid->addWidget(text, row++, 1);
        }
        // Done after the last widget is added, so that the hint covers the whole grid.
        surface.resize(surface.sizeHint());
        surface.show();
        for (const auto& [button, state] : pending)
            putInState(button, state);
        const char* names[] = { "on-light", "on-dark", "automatic" };
        // The file name follows the tone's numeric value: 1 gives on-dark, 2 gives automatic and
        // anything else on-light. Reordering the tones would put pictures under the wrong names.
        save(&surface, QStringLiteral("buttons-%1.png").arg(names[int(tone) == 1 ? 1 : int(tone) == 2 ? 2 : 0]));
    }

    Surface toggles(false);
    auto* layout = new QHBoxLayout(&toggles);
    // Makes eight toggles, four unchecked and then four checked, one for each state.
    for (const bool on : { false, true }) {
        for (int state = 0; state < 4; ++state) {
            auto* toggle = new QuorvelToggleButton(QuorvelToggleButtonStyle { QuorvelButtonSize::Regular });
            toggle->setSymbol(QStringLiteral("link"));
            toggle->setChecked(on);
            layout->addWidget(toggle);
        }
    }
    auto* rowButton = new QuorvelButton;
    rowButton->setStyle(QuorvelRowButtonStyle { QuorvelButtonTone::Automatic, 6 });
    rowButton->setText(QStringLiteral("A list row"));
    rowButton->setLabelFont(QFont());
    layout->addWidget(rowButton);
    toggles.resize(toggles.sizeHint());
    toggles.show();
    int i = 0;
    // findChildren() returns the toggles in the order they were added, so i % 4 goes through the
    // four states once for the unchecked group and once for the checked one. Toggle 5, for
    // example, gets 5 % 4 = 1 and is the checked, hovered one.
    for (auto* toggle : toggles.findChildren<QuorvelToggleButton*>())
        putInState(toggle, State(i++ % 4));
    putInState(rowButton, State::Hovered);
    save(&toggles, QStringLiteral("toggles-and-row.png"));
    QuorvelButton::setReduceMotion(false);
}

TEST(ControlShots, TooltipsAndMenus)
{
    if (controlShotDir().isEmpty())
        GTEST_SKIP() << "QUORVEL_SHOT_DIR not set";
    QDir().mkpath(controlShotDir());
    // Covers a shortcut written in brackets inside the title, one passed separately, a title with
    // none, and a text long enough to wrap.
    const QList<QuorvelTooltipContent> contents {
        QuorvelTooltipContent(QStringLiteral(u"Fit selection (⇧⌘2)")),
        QuorvelTooltipContent(QStringLiteral(u"Zoom in"), QStringLiteral(u"⌘+")),
        QuorvelTooltipContent(QStringLiteral(u"Close (⎋)")),
        QuorvelTooltipContent(QStringLiteral(u"Plain title")),
        QuorvelTooltipContent(QStringLiteral("A long tooltip that explains a control in several words and wraps onto more lines"),
            QStringLiteral(u"⌥⌘C")),
    };
    Surface surface(false);
    auto* layout = new QVBoxLayout(&surface);
    for (const auto& content : contents) {
        // Adding the bubble to the layout makes the surface its parent, which then deletes it.
        auto* bubble = new QuorvelTooltipBubble;
        bubble->setContent(content);
        layout->addWidget(bubble, 0, Qt::AlignLeft);
    }
    surface.resize(surface.sizeHint());
    surface.show();
    save(&surface, QStringLiteral("tooltips.png"));

    // The menu is built without a parent, so the test owns it. The empty functions are enough, as
    // nothing is triggered here.
    std::unique_ptr<QMenu> menu(ImmediateMenuPresenter::build({
        ImmediateMenuEntry::heading(QStringLiteral("Sort by")),
        ImmediateMenuEntry::choice(QStringLiteral("Name"), true, [] {}),
        ImmediateMenuEntry::choice(QStringLiteral("Date added"), false, [] {}),
        ImmediateMenuEntry::separator(),
        ImmediateMenuEntry::action(QStringLiteral("Rename"), QStringLiteral("pencil"), [] {}),
        ImmediateMenuEntry::action(QStringLiteral("Delete"), QStringLiteral("trash"), [] {}),
    }));
    // popup() returns at once, where exec() would block until somebody closed the menu. Handling
    // events then lets the menu settle before it is grabbed.
    menu->popup(QPoint(10, 10));
    QApplication::processEvents();
    save(menu.get(), QStringLiteral("menu.png"));
}

} // namespace
} // namespace quorvel::testing
