#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// The version texts of this build, fixed when it was configured.
struct VersionInfo {
    std::optional<QString> releaseVersion; // the release's own label, when the build names one
    std::optional<QString> shortVersion;   // the project version
    std::optional<QString> buildNumber;

    // The release label, else the short version, else "development"; an
    // empty label given on purpose is kept.
    QString label() const;
    // What the About box shows for the build: the number, or "local".
    QString buildText() const { return buildNumber.value_or(QStringLiteral("local")); }
};

class AppVersion {
public:
    static VersionInfo current();
    static QString label() { return current().label(); }
    static std::optional<QString> build() { return current().buildNumber; }
};

} // namespace quorvel
