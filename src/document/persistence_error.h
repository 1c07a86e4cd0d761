/*
 * Carries a failure as an exception with a case to branch on, plus a reason or version where that
 * case has one. Code outside the class builds errors through the static functions, which pair each
 * case with the details it needs.
 */
#pragma once

#include <QString>
#include <stdexcept>

namespace quorvel {

// Failures of board packages, board stores and the workspace folder, each
// shown to the user with its one fixed message.
class PersistenceError : public std::runtime_error {
public:
    // A new value needs a message in describe() and a static function here, since the constructor
    // is private.
    enum class Case {
        InvalidPackage,
        UnsupportedVersion,
        InvalidElement,
        MissingAsset,
        ChangedExternally,
        WorkspaceUnavailable,
        WorkspaceAlreadyExists,
        DuplicateIdentity,
    };

    static PersistenceError invalidPackage(const QString& reason);
    static PersistenceError unsupportedVersion(qint64 version);
    static PersistenceError invalidElement() { return PersistenceError(Case::InvalidElement); }
    static PersistenceError missingAsset() { return PersistenceError(Case::MissingAsset); }
    static PersistenceError changedExternally() { return PersistenceError(Case::ChangedExternally); }
    static PersistenceError workspaceUnavailable() { return PersistenceError(Case::WorkspaceUnavailable); }
    static PersistenceError workspaceAlreadyExists() { return PersistenceError(Case::WorkspaceAlreadyExists); }
    static PersistenceError duplicateIdentity() { return PersistenceError(Case::DuplicateIdentity); }

    Case which() const { return case_; }
    const QString& reason() const { return reason_; }  // invalidPackage only
    qint64 version() const { return version_; }        // unsupportedVersion only
    // Rebuilt from the stored fields on each call, so it gives a QString without decoding what().
    QString errorDescription() const;

private:
    // The defaults are what reason() and version() return for cases without such details: an empty
    // string and 0.
    explicit PersistenceError(Case which, QString reason = {}, qint64 version = 0);
    Case case_;
    QString reason_;
    qint64 version_;
};

} // namespace quorvel
