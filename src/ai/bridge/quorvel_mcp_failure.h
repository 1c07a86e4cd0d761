#pragma once

#include <QString>

#include <stdexcept>

namespace quorvel {

// Ends one tool call with a status code and a message for the assistant;
// whoever catches it replies {"status": code, "message": message}, error set.
class QuorvelMCPFailure : public std::runtime_error {
public:
    QuorvelMCPFailure(QString code, QString message)
        : std::runtime_error(message.toStdString())
        , code(std::move(code))
        , message(std::move(message))
    {
    }

    QString code;
    QString message;
};

} // namespace quorvel
