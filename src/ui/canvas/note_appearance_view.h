#pragma once

#include "values/note_style.h"

#include <QFrame>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QPushButton;

namespace quorvel {

class NoteFontSizeControl;

// The appearance of one note, edited where the note lies: six colour
// presets, transparency, grain, background and text colours and the text
// size. It keeps no copy of the style: each change is made from the style
// the board last reported and handed on whole.
class NoteAppearanceView final : public QFrame {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(const NoteStyle&)> onChange;
        std::function<void()> onSizeEditStart;
        std::function<void()> onSizeEditEnd;
    };

    static constexpr int popoverWidth = 280;

    NoteAppearanceView(const NoteStyle& style, Callbacks callbacks, QWidget* parent = nullptr);

    // The board's style of the note now.
    void setStyle(const NoteStyle& style);
    const NoteStyle& style() const { return style_; }

    QList<QAbstractButton*> presetButtons() const { return presets_; }
    QCheckBox* transparentToggle() const { return transparent_; }
    QCheckBox* noiseToggle() const { return noise_; }
    QPushButton* backgroundButton() const { return background_; }
    QPushButton* textButton() const { return text_; }
    NoteFontSizeControl* sizeControl() const { return size_; }

Q_SIGNALS:
    void dismissed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void change(const NoteStyle& style);
    void pickColour(bool background);

    NoteStyle style_;
    Callbacks callbacks_;
    QList<QAbstractButton*> presets_;
    QCheckBox* transparent_ = nullptr;
    QCheckBox* noise_ = nullptr;
    QPushButton* background_ = nullptr;
    QPushButton* text_ = nullptr;
    NoteFontSizeControl* size_ = nullptr;
    bool refreshing_ = false;
};

} // namespace quorvel
