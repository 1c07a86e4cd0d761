#include "colour/output/metadata_error.h"

namespace quorvel {

MetadataError::MetadataError(Kind kind, int status, double retryDelay)
    : kind_(kind)
    , status_(status)
    , retryDelay_(retryDelay)
{
    what_ = errorDescription().toStdString();
}

QString MetadataError::errorDescription() const
{
    switch (kind_) {
    case Kind::Http:
        return QStringLiteral("The server returned HTTP %1.").arg(status_);
    case Kind::RetryAfter:
        return QStringLiteral("The server returned HTTP %1; retry scheduled.").arg(status_);
    case Kind::InvalidOutput:
        return QStringLiteral("The extracted metadata exceeded its limits or was invalid.");
    case Kind::Unsupported:
        return QStringLiteral("This content cannot be read by this processor.");
    case Kind::ResponseTooLarge:
        return QStringLiteral("The response exceeded the download limit.");
    case Kind::InvalidURL:
        return QStringLiteral("This destination is not supported for automatic fetching.");
    case Kind::TooSlowToRead:
        return QStringLiteral("The page took too long to read.");
    }
    return {};
}

QString describeFailure(const std::exception_ptr& error, const QString& otherwise)
{
    try {
        std::rethrow_exception(error);
    } catch (const MetadataError& failure) {
        return failure.errorDescription();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return otherwise;
    }
}

} // namespace quorvel
