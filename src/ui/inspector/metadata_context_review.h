#pragma once

#include "metadata/metadata_item.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QSlider;

namespace quorvel {

// The sheet that shows the context an AI application would receive about
// the selected elements, with switches for text and fields, a byte limit,
// and a copy.
class MetadataContextReview final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDefaultBudget = 32000;
    static constexpr int kStep = 1000;
    static constexpr int kMaximum = 64000;

    explicit MetadataContextReview(std::vector<MetadataItem> items, QWidget* parent = nullptr);

    // The panel hands over the current items whenever it renders.
    void setItems(std::vector<MetadataItem> items);
    void setIncludeText(bool on);
    void setIncludeFields(bool on);
    void setBudget(int bytes);
    int budget() const;
    QString context() const;
    QString footerText() const;
    // Copies the context and closes the sheet.
    void copy();

    QCheckBox* textSwitch() const { return includeText_; }
    QCheckBox* fieldsSwitch() const { return includeFields_; }
    QSlider* slider() const { return slider_; }

private:
    void refresh();

    std::vector<MetadataItem> items_;
    QCheckBox* includeText_ = nullptr;
    QCheckBox* includeFields_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* budgetLabel_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* footer_ = nullptr;
};

} // namespace quorvel
