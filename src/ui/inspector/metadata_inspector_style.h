#pragma once

#include <QLabel>
#include <QString>

class QFrame;
class QHBoxLayout;
class QVBoxLayout;

namespace quorvel {

class ImmediateButton;

// The text styles and small building blocks the inspector's views share.
namespace MetadataInspectorStyle {

enum class TextRole { Headline, Subheadline, Body, Callout, Caption, Caption2, Title2 };

QFont font(TextRole role, QFont::Weight weight = QFont::Normal);
QColor secondaryColour();
QColor primaryColour();

// A label in a role; secondary labels are greyed; selectable text can be
// selected with the mouse; `lines` > 0 elides after that many lines (by
// height), 0 wraps freely.
QLabel* label(const QString& text, TextRole role, QWidget* parent = nullptr, bool secondary = false,
              bool selectable = false, int lines = 0, QFont::Weight weight = QFont::Normal);
// A label with a leading symbol.
QWidget* symbolLabel(const QString& symbol, const QString& text, TextRole role, bool secondary, QWidget* parent = nullptr,
                     QFont::Weight weight = QFont::Normal);
QFrame* divider(QWidget* parent = nullptr);
// An icon button of the ghost, compact style that fires on press.
ImmediateButton* iconButton(const QString& symbol, const QString& help, QWidget* parent = nullptr);
// A text button of the shared style that fires on press.
ImmediateButton* textButton(const QString& text, int kind, int size, QWidget* parent = nullptr);
QHBoxLayout* row(int spacing = 6);
QVBoxLayout* column(int spacing);

} // namespace MetadataInspectorStyle

} // namespace quorvel
