#pragma once

#include "search/types/reference_query.h"

#include <QDate>
#include <QFrame>
#include <QMap>
#include <QTimeZone>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QSlider;

namespace quorvel {

class ReferenceSearchModel;

// The filter controls of the find panel, shown as a popup at the Filters
// button. Every control writes one field of the model's query at once and
// follows the query when it changes elsewhere. The two day pickers stand
// for whole local days: "Modified after" is the start of the day shown,
// "Modified before" its end, whenever the toggle or the day changes.
class ReferenceFilterPanel : public QFrame {
    Q_OBJECT

public:
    // `today` is the day both pickers start on.
    ReferenceFilterPanel(ReferenceSearchModel& model, QDate today, QWidget* parent = nullptr,
                         QTimeZone zone = QTimeZone::systemTimeZone());

    // Shows the panel below `anchor`.
    void popUp(QWidget* anchor);
    // Follows the model's query and counts.
    void sync();

    QCheckBox* kindToggle(const QString& kind) const { return kinds_.value(kind); }
    QLineEdit* domainField() const { return domain_; }
    QLineEdit* colorField() const { return color_; }
    QCheckBox* exactToggle() const { return exact_; }
    QCheckBox* dominantToggle() const { return dominant_; }
    QSlider* toleranceSlider() const { return tolerance_; }
    QLineEdit* minWidthField() const { return minWidth_; }
    QLineEdit* minDurationField() const { return minDuration_; }
    QComboBox* aspectPicker() const { return aspect_; }
    QCheckBox* afterToggle() const { return afterToggle_; }
    QDateEdit* afterPicker() const { return afterPicker_; }
    QCheckBox* beforeToggle() const { return beforeToggle_; }
    QDateEdit* beforePicker() const { return beforePicker_; }
    QCheckBox* semanticToggle() const { return semantic_; }
    QCheckBox* canvasLabelsToggle() const { return canvasLabels_; }

Q_SIGNALS:
    void dismissed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void edit(const std::function<void(ReferenceQuery&)>& change);
    std::optional<double> number(const QString& text) const;

    ReferenceSearchModel& model_;
    QTimeZone zone_;
    QDate afterDay_;
    QDate beforeDay_;
    QMap<QString, QCheckBox*> kinds_;
    QLineEdit* domain_ = nullptr;
    QLineEdit* color_ = nullptr;
    QCheckBox* exact_ = nullptr;
    QCheckBox* dominant_ = nullptr;
    QSlider* tolerance_ = nullptr;
    QLineEdit* minWidth_ = nullptr;
    QLineEdit* minDuration_ = nullptr;
    QComboBox* aspect_ = nullptr;
    QCheckBox* afterToggle_ = nullptr;
    QDateEdit* afterPicker_ = nullptr;
    QCheckBox* beforeToggle_ = nullptr;
    QDateEdit* beforePicker_ = nullptr;
    QCheckBox* semantic_ = nullptr;
    QCheckBox* canvasLabels_ = nullptr;
    bool syncing_ = false;
};

} // namespace quorvel
