#pragma once

#include <QLocale>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace quorvel {

// The state of a note's font-size control: the points field's text, the
// logarithmic slider's upper bound and whether a slider drag is under way.
// The view shows it and forwards its events; every size leaves through
// `change`, a drag is bracketed by `editStart` and `editEnd`.
class NoteFontSizeModel {
public:
    struct Callbacks {
        std::function<void(double)> change;
        std::function<void()> editStart;
        std::function<void()> editEnd;
    };

    static constexpr std::array<double, 5> quickSizes { 16, 24, 36, 64, 128 };
    // Larger sizes break note measuring and placing: the field refuses them.
    static constexpr double largestEnteredSize = 2000;
    static constexpr double largestSliderSize = 2 * largestEnteredSize;

    // The size in the locale, no grouping, 0 to 2 fraction digits.
    static QString formatted(double size, const QLocale& locale = QLocale());
    // A typed size: trimmed, in the C form or the locale's own form (its
    // decimal separator, no group separators); positive, finite and at most
    // 2,000 points.
    static std::optional<double> parse(const QString& text, const QLocale& locale = QLocale());
    // The slider reaches max(2 v, 128), never beyond 4,000.
    static double sliderUpper(double size);
    // Slider position (log2 of the size, at least 1 point).
    static double sliderValue(double size);
    // The whole size a slider position stands for.
    static double sizeForSlider(double value);

    NoteFontSizeModel(double size, Callbacks callbacks, QLocale locale = QLocale());

    double size() const { return size_; }
    const QString& draft() const { return draft_; }
    double upper() const { return upper_; }
    bool sliding() const { return sliding_; }
    bool focused() const { return focused_; }

    // The board's size changed (possibly by this control).
    void setSize(double size);
    void setDraft(const QString& text) { draft_ = text; }
    void setFocused(bool focused);
    // Return in the field, or the field losing the keyboard.
    void commitDraft();
    void sliderPressed();
    void sliderMoved(double value);
    void sliderReleased();
    void quickSize(double size);
    // The control goes away: a drag under way still ends.
    void dismiss();

private:
    double size_;
    Callbacks callbacks_;
    QLocale locale_;
    QString draft_;
    double upper_;
    bool sliding_ = false;
    bool focused_ = false;
};

} // namespace quorvel
