/*
 * Turns typed text, slider positions and quick choices into sizes, and sends them out through
 * callbacks. User input never writes the stored size: the owner answers a change by calling
 * setSize, which refreshes the text and the slider bound. The focus and drag flags hold back those
 * refreshes while the user is typing or dragging.
 */
#include "elements/note_font_size_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

std::optional<double> noteSizeNumber(const QString& text, const QLocale& locale)
{
    bool ok = false;
    // The plain form first, without grouping (the C locale would otherwise
    // read "1,500" as fifteen hundred); then the form the field shows: the
    // user's decimal separator, never a group separator.
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    const double c = plain.toDouble(text, &ok);
    if (ok)
        return c;
    QLocale strict = locale;
    strict.setNumberOptions(QLocale::RejectGroupSeparator);
    const double local = strict.toDouble(text, &ok);
    if (ok)
        return local;
    return std::nullopt;
}

} // namespace

QString NoteFontSizeModel::formatted(double size, const QLocale& locale)
{
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    const double rounded = std::round(size * 100) / 100;
    QString text = plain.toString(rounded, 'f', 2);
    const QString point = plain.decimalPoint();
    // Zeros are cut only after a decimal separator, so 16.50 becomes 16.5 and 120.00 becomes 120,
    // not 12.
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

std::optional<double> NoteFontSizeModel::parse(const QString& text, const QLocale& locale)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const std::optional<double> value = noteSizeNumber(trimmed, locale);
    // The finite check is needed because QLocale also reads words such as "inf" and "nan" as
    // numbers. Exactly 2000 is accepted.
    if (!value || !std::isfinite(*value) || *value <= 0 || *value > largestEnteredSize)
        return std::nullopt;
    return value;
}

double NoteFontSizeModel::sliderUpper(double size)
{
    // Doubling is skipped where it would overflow to infinity. A size of 24 gives 128, 100 gives
    // 200 and 3000 gives 4000.
    const double doubled = size > std::numeric_limits<double>::max() / 2 ? size : 2 * size;
    return std::min(std::max(doubled, 128.0), largestSliderSize);
}

double NoteFontSizeModel::sliderValue(double size)
{
    return std::log2(std::max(size, 1.0));
}

double NoteFontSizeModel::sizeForSlider(double value)
{
    // Rounding makes drags yield whole points: position 4 gives 16, and 4.5 (about 22.6) gives 23.
    return std::max(std::round(std::exp2(value)), 1.0);
}

NoteFontSizeModel::NoteFontSizeModel(double size, Callbacks callbacks, QLocale locale)
    : size_(size)
    , callbacks_(std::move(callbacks))
    , locale_(std::move(locale))
    , draft_(formatted(size, locale_))
    , upper_(sliderUpper(size))
{
}

void NoteFontSizeModel::setSize(double size)
{
    // The size is stored even during an edit, but typed text is not overwritten, and the slider's
    // scale does not shift under a drag.
    size_ = size;
    if (!focused_)
        draft_ = formatted(size, locale_);
    if (!sliding_)
        upper_ = sliderUpper(size);
}

void NoteFontSizeModel::setFocused(bool focused)
{
    if (focused_ == focused)
        return;
    // Cleared before the commit, so a setSize call made from inside the change callback can
    // reformat the draft.
    focused_ = focused;
    if (!focused)
        commitDraft();
}

void NoteFontSizeModel::commitDraft()
{
    const std::optional<double> size = parse(draft_, locale_);
    if (!size) {
        draft_ = formatted(size_, locale_);
        return;
    }
    upper_ = sliderUpper(*size);
    // An unchanged size is not reported, so losing focus after Return does not send it again once
    // setSize has stored it.
    if (*size != size_ && callbacks_.change)
        callbacks_.change(*size);
}

void NoteFontSizeModel::sliderPressed()
{
    if (sliding_)
        return;
    sliding_ = true;
    if (callbacks_.editStart)
        callbacks_.editStart();
}

void NoteFontSizeModel::sliderMoved(double value)
{
    // The bound stays as it was at the press, and size_ waits for setSize.
    const double size = sizeForSlider(value);
    if (callbacks_.change)
        callbacks_.change(size);
}

void NoteFontSizeModel::sliderReleased()
{
    if (!sliding_)
        return;
    // Cleared before editEnd, so a setSize call from that callback updates the bound again.
    sliding_ = false;
    if (callbacks_.editEnd)
        callbacks_.editEnd();
    // Catches up with the sizes that setSize stored during the drag without moving the bound.
    upper_ = sliderUpper(size_);
}

void NoteFontSizeModel::quickSize(double size)
{
    if (callbacks_.change)
        callbacks_.change(size);
}

void NoteFontSizeModel::dismiss()
{
    if (sliding_)
        sliderReleased();
}

} // namespace quorvel
