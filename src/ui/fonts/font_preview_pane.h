#pragma once

#include "values/font_element_data.h"

#include <QWidget>

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class QButtonGroup;

namespace quorvel {

class FontSpecimenWidget;

// The right half of the font editor: the draft as a specimen, as every
// face one under another, or as a waterfall of sizes; "Copy CSS" puts the
// draft's declaration block on the clipboard. It never changes the draft.
class FontPreviewPane : public QWidget {
    Q_OBJECT
public:
    static const QList<double>& waterfallSizes(); // 12, 16, 24, 36, 48, 72
    static constexpr double kStyleRowSize = 36;

    explicit FontPreviewPane(QWidget* parent = nullptr);

    void setDraft(const FontElementData& draft);
    const FontElementData& draft() const { return draft_; }
    void setMode(const QString& mode); // "Specimen", "Styles" or "Waterfall"
    QString mode() const { return mode_; }
    void copyCss() const;

private:
    void rebuildRows();

    FontElementData draft_;
    QString mode_ = QStringLiteral("Specimen");
    QButtonGroup* modes_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    FontSpecimenWidget* specimen_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* count_ = nullptr;
};

} // namespace quorvel
