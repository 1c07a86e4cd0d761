#pragma once

#include <QString>
#include <QStringView>

#include <compare>

namespace quorvel {

// A colour's text ("#RRGGBB", "#abc", a colour name) as a descriptor holds
// thousands of them: up to seven UTF-16 code units, which every hexadecimal
// colour and colour name fits, sit in place instead of in a heap block of
// their own; a longer text is kept in a QString. Compares and orders as the
// QString it stands for.
class ColorText {
public:
    ColorText() noexcept = default;
    ColorText(QStringView text);
    ColorText(const QString& text);
    ColorText(const ColorText& other);
    ColorText(ColorText&& other) noexcept;
    ColorText& operator=(const ColorText& other);
    ColorText& operator=(ColorText&& other) noexcept;
    ~ColorText();

    QStringView view() const noexcept;
    QString toString() const;
    qsizetype size() const noexcept { return view().size(); }
    bool isEmpty() const noexcept { return size() == 0; }

    friend bool operator==(const ColorText& first, const ColorText& second) noexcept
    {
        return first.view() == second.view();
    }
    friend std::strong_ordering operator<=>(const ColorText& first, const ColorText& second) noexcept
    {
        return first.view().compare(second.view()) <=> 0;
    }

private:
    static constexpr qsizetype kInlineUnits = 7;
    // size_ of a text kept in a QString, whose address then fills units_.
    static constexpr unsigned char kHeld = 0xFF;

    bool held() const noexcept { return size_ == kHeld; }
    const QString* text() const noexcept;
    void hold(QString text);
    void copyUnits(const ColorText& other) noexcept;
    void release() noexcept;

    alignas(QString*) char16_t units_[kInlineUnits] = {};
    unsigned char size_ = 0;
};

static_assert(sizeof(ColorText) == 16);

} // namespace quorvel
