#pragma once

#include <QString>
#include <stdexcept>

namespace quorvel {

// Why a font could not be imported; each case has one fixed message that
// every import path shows as it is.
class FontImportError : public std::runtime_error {
public:
    enum class Kind { Invalid, Unsupported, TooLarge, FamilyUnavailable };

    explicit FontImportError(Kind kind);

    Kind kind() const { return kind_; }
    QString errorDescription() const { return message(kind_); }
    static QString message(Kind kind);

    friend bool operator==(const FontImportError& a, const FontImportError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

} // namespace quorvel
