/*
 * Gathers the version texts fixed at build time into a VersionInfo. Release label and build number
 * stay unset when their macros are absent, which lets label() fall back to the short version.
 */
#include "ui/app/app_version.h"

#include "ui/app/app_version_constants.h"

namespace quorvel {

QString VersionInfo::label() const
{
    if (releaseVersion)
        return *releaseVersion;
    if (shortVersion)
        return *shortVersion;
    return QStringLiteral("development");
}

VersionInfo AppVersion::current()
{
    VersionInfo info;
#ifdef QUORVEL_HAS_RELEASE_VERSION
    info.releaseVersion = QStringLiteral(QUORVEL_RELEASE_VERSION);
#endif
    info.shortVersion = QStringLiteral(QUORVEL_SHORT_VERSION);
#ifdef QUORVEL_HAS_BUILD_NUMBER
    info.buildNumber = QStringLiteral(QUORVEL_BUILD_NUMBER);
#endif
    return info;
}

} // namespace quorvel
