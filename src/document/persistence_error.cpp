/*
 * Builds the user-facing text for each failure case. The constructor and errorDescription() both
 * go through describe(), so what() carries the same message, in UTF-8.
 */
#include "document/persistence_error.h"

namespace quorvel {

namespace {

// The reason is used only for InvalidPackage and the version only for UnsupportedVersion, where 7
// gives "(version 7)."; other cases ignore both. A new case needs its own branch, or it falls out
// of the switch to an empty message.
QString describe(PersistenceError::Case which, const QString& reason, qint64 version)
{
    using Case = PersistenceError::Case;
    switch (which) {
    case Case::InvalidPackage:
        return QStringLiteral("The board file is invalid: ") + reason;
    case Case::UnsupportedVersion:
        return QStringLiteral("This board uses a newer format (version ") + QString::number(version) + QStringLiteral(").");
    case Case::InvalidElement:
        return QStringLiteral("The board contains invalid element geometry.");
    case Case::MissingAsset:
        return QStringLiteral("A media asset used by this board is missing.");
    case Case::ChangedExternally:
        return QStringLiteral("The board file changed outside Quorvel. Your working copy was preserved.");
    case Case::WorkspaceUnavailable:
        return QStringLiteral("Choose a workspace folder to continue.");
    case Case::WorkspaceAlreadyExists:
        return QStringLiteral("A folder with that name already exists. Choose a different name, or select it with Choose Workspace.");
    case Case::DuplicateIdentity:
        return QStringLiteral("Two board files have the same identity. Resolve the duplicate before opening.");
    }
    return {};
}

} // namespace

// The base class is initialised before the members, so describe() reads the reason before
// std::move hands it to reason_. Building the message after that move could lose the reason.
PersistenceError::PersistenceError(Case which, QString reason, qint64 version)
    : std::runtime_error(describe(which, reason, version).toStdString())
    , case_(which)
    , reason_(std::move(reason))
    , version_(version)
{
}

PersistenceError PersistenceError::invalidPackage(const QString& reason)
{
    return PersistenceError(Case::InvalidPackage, reason);
}

PersistenceError PersistenceError::unsupportedVersion(qint64 version)
{
    return PersistenceError(Case::UnsupportedVersion, {}, version);
}

QString PersistenceError::errorDescription() const
{
    return describe(case_, reason_, version_);
}

} // namespace quorvel
