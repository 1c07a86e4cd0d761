#pragma once

#include <QString>

#include <exception>
#include <string>

namespace quorvel {

// Why an extraction failed, with one fixed user-facing text per case.
class MetadataError : public std::exception {
public:
    enum class Kind { Http, RetryAfter, InvalidOutput, Unsupported, ResponseTooLarge, InvalidURL, TooSlowToRead };

    static MetadataError http(int status) { return MetadataError(Kind::Http, status, 0.0); }
    static MetadataError retryAfter(int status, double seconds) { return MetadataError(Kind::RetryAfter, status, seconds); }
    static MetadataError invalidOutput() { return MetadataError(Kind::InvalidOutput, 0, 0.0); }
    static MetadataError unsupported() { return MetadataError(Kind::Unsupported, 0, 0.0); }
    static MetadataError responseTooLarge() { return MetadataError(Kind::ResponseTooLarge, 0, 0.0); }
    static MetadataError invalidURL() { return MetadataError(Kind::InvalidURL, 0, 0.0); }
    // Content built to outlast its reader: trying again would not help.
    static MetadataError tooSlowToRead() { return MetadataError(Kind::TooSlowToRead, 0, 0.0); }

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    double retryDelay() const { return retryDelay_; }

    QString errorDescription() const;
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const MetadataError& a, const MetadataError& b)
    {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.retryDelay_ == b.retryDelay_;
    }

private:
    MetadataError(Kind kind, int status, double retryDelay);

    Kind kind_;
    int status_;
    double retryDelay_;
    std::string what_;
};

// The user-facing text of any failure: a MetadataError's own text, another
// exception's message, or `otherwise`.
QString describeFailure(const std::exception_ptr& error, const QString& otherwise);

} // namespace quorvel
