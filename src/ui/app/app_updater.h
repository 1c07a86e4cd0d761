#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace quorvel {

// Where updates are announced and the key that signs the announcement.
// The updater is off unless both are set.
struct UpdateConfiguration {
    QString feedURL;         // an https address
    QString publicKeyBase64; // a raw 32-byte Ed25519 public key, base64

    bool isConfigured() const { return !feedURL.isEmpty() && !publicKeyBase64.isEmpty(); }
    // The values fixed when the build was configured.
    static UpdateConfiguration fromBuild();
};

// A newer release the feed announces.
struct UpdateOffer {
    QString version;
    QUrl downloadPage;
    bool operator==(const UpdateOffer&) const = default;
};

// The feed is JSON, {"version": "1.4.0", "page": "https://…"}, and its
// detached signature (the feed's address with ".sig" appended) is the
// base64 Ed25519 signature of the feed's exact bytes.
class UpdateFeed {
public:
    // True only for a valid signature by the key over exactly these bytes.
    static bool verify(const QByteArray& payload, const QByteArray& signatureBase64, const QString& publicKeyBase64);
    // The offer of a well-formed feed with an https download page.
    static std::optional<UpdateOffer> parse(const QByteArray& payload);
    // The parts of a version label: one to four dot-separated numbers of
    // ASCII digits, each at most nine digits ("1.10.2"). Nothing for any
    // other text ("development", "2.0-beta", "", "1..2", non-ASCII digits).
    static std::optional<QList<quint32>> parseVersion(const QString& label);
    // Negative, 0 or positive like a comparison, part by part as numbers,
    // missing parts read as 0. Nothing when either label is not a version:
    // a label is never compared as text.
    static std::optional<int> compareVersions(const QString& a, const QString& b);
    // The offer when the signed feed announces a version newer than
    // `current`; nothing for an unsigned, wrongly signed or older feed, and
    // nothing when either label is not a version.
    static std::optional<UpdateOffer> evaluate(const QByteArray& payload, const QByteArray& signatureBase64,
                                               const QString& publicKeyBase64, const QString& current);
};

// Checks the signed feed when asked and tells the user about a newer
// release, offering its download page. It installs nothing itself.
class AppUpdater : public QObject {
    Q_OBJECT

public:
    // Fetches an https address, at most `limit` bytes; throws on failure.
    using Fetch = std::function<QByteArray(const QUrl& url, qint64 limit)>;

    explicit AppUpdater(UpdateConfiguration configuration, QObject* parent = nullptr, Fetch fetch = {});

    bool isConfigured() const { return configuration_.isConfigured(); }
    bool canCheckForUpdates() const { return isConfigured() && !checking_; }
    void checkForUpdates(QWidget* parent);

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool can);
    void checked(std::optional<UpdateOffer> offer, QString problem);

private:
    void finishCheck(QWidget* parent, std::optional<UpdateOffer> offer, const QString& problem);

    UpdateConfiguration configuration_;
    Fetch fetch_;
    bool checking_ = false;
};

} // namespace quorvel
