#pragma once

#include "values/font_element_data.h"

#include <QWidget>
#include <optional>

namespace quorvel {

// The live specimen of a record as a widget: the specimen, its placeholder,
// or the background alone until the first resolution arrives.
class FontSpecimenWidget : public QWidget {
    Q_OBJECT
public:
    explicit FontSpecimenWidget(QWidget* parent = nullptr);

    void setFont(const FontElementData& font, std::optional<double> size = std::nullopt);
    const FontElementData& font() const { return font_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FontElementData font_;
    std::optional<double> size_;
    QString view_;
};

} // namespace quorvel
