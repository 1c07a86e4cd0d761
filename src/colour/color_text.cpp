#include "colour/color_text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace quorvel {

ColorText::ColorText(QStringView text)
{
    if (text.size() <= kInlineUnits) {
        std::copy(text.utf16(), text.utf16() + text.size(), units_);
        size_ = static_cast<unsigned char>(text.size());
    } else {
        hold(text.toString());
    }
}

ColorText::ColorText(const QString& text)
{
    if (text.size() <= kInlineUnits) {
        std::copy(text.utf16(), text.utf16() + text.size(), units_);
        size_ = static_cast<unsigned char>(text.size());
    } else {
        hold(text); // shares the text's characters
    }
}

ColorText::ColorText(const ColorText& other)
{
    if (other.held())
        hold(*other.text());
    else
        copyUnits(other);
}

ColorText::ColorText(ColorText&& other) noexcept
{
    copyUnits(other); // with a kept text's address: this one keeps it now
    other.size_ = 0;
}

ColorText& ColorText::operator=(const ColorText& other)
{
    if (this != &other)
        *this = ColorText(other);
    return *this;
}

ColorText& ColorText::operator=(ColorText&& other) noexcept
{
    if (this != &other) {
        release();
        copyUnits(other);
        other.size_ = 0;
    }
    return *this;
}

ColorText::~ColorText()
{
    release();
}

QStringView ColorText::view() const noexcept
{
    if (held())
        return *text();
    return QStringView(units_, size_);
}

QString ColorText::toString() const
{
    if (held())
        return *text();
    return view().toString();
}

const QString* ColorText::text() const noexcept
{
    const QString* kept = nullptr;
    std::memcpy(&kept, units_, sizeof kept);
    return kept;
}

void ColorText::hold(QString text)
{
    const QString* kept = new QString(std::move(text));
    std::memcpy(units_, &kept, sizeof kept);
    size_ = kHeld;
}

void ColorText::copyUnits(const ColorText& other) noexcept
{
    std::copy(std::begin(other.units_), std::end(other.units_), units_);
    size_ = other.size_;
}

void ColorText::release() noexcept
{
    if (held()) {
        delete text();
        size_ = 0;
    }
}

} // namespace quorvel
