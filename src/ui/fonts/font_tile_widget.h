#pragma once

#include "values/font_element_data.h"

#include <QWidget>
#include <functional>

namespace quorvel {

// A font tile outside the canvas (the font lab): draws the tile, and its
// "Explore" button or a double click opens the editor sheet, whose saved
// record goes to `onChange`.
class FontTileWidget : public QWidget {
    Q_OBJECT
public:
    explicit FontTileWidget(QWidget* parent = nullptr);

    void setFont(const FontElementData& font);
    const FontElementData& font() const { return font_; }
    std::function<void(const FontElementData&)> onChange;

    void openEditor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    FontElementData font_;
    QString view_;
};

} // namespace quorvel
