#pragma once

#include "values/font_element_data.h"

#include <QWidget>

namespace quorvel {

class FontTileWidget;

// A window that shows one font file as a specimen, without any board. The
// record lives in the window only; nothing is written anywhere.
class FontLabWindow : public QWidget {
    Q_OBJECT
public:
    explicit FontLabWindow(const QString& path, QWidget* parent = nullptr);

    // The record of a font file: a regular file of at most 32 MiB, read on
    // the calling thread; any failure gives the placeholder family.
    static FontElementData readFont(const QString& path);
    static FontElementData placeholder();

    const FontElementData& font() const;
    bool isReading() const { return reading_; }
    FontTileWidget* tile() const { return tile_; }

Q_SIGNALS:
    void fontRead();

private:
    FontTileWidget* tile_ = nullptr;
    bool reading_ = true;
};

} // namespace quorvel
