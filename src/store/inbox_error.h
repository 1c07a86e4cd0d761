#pragma once

#include <QString>
#include <stdexcept>

namespace quorvel {

// Failures of the Waiting Room and of transfers, each with its fixed message.
class InboxError : public std::runtime_error {
public:
    enum class Case { Unavailable, Busy, Empty, Conflict, MissingDestination, OversizedNote };

    explicit InboxError(Case which);
    Case which() const { return case_; }
    QString message() const { return message(case_); }
    static QString message(Case which);

    friend bool operator==(const InboxError& a, const InboxError& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

} // namespace quorvel
