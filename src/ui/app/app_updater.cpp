/*
 * Checks a signed feed for a newer release and reports the outcome in a dialog. checkForUpdates()
 * marks the check as running and fetches the feed and its signature in the background; the
 * stateless UpdateFeed functions then verify the raw bytes before reading them as JSON and
 * comparing versions. The result returns to the main thread in finishCheck(), which ends the
 * running state, emits the signals and shows one dialog. A failure travels as a problem text,
 * while an empty offer with no problem means there is nothing newer to offer.
 */
#include "ui/app/app_updater.h"

#include "ui/app/app_version.h"
#include "ui/app/app_version_constants.h"
#include "platform/future_support.h"
#include "platform/http_client.h"
#include "platform/logging.h"
#include "platform/main_thread.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr qint64 kFeedLimit = 64 * 1024;
// A 64-byte signature takes 88 base64 characters, so this leaves ample room for surrounding
// whitespace.
constexpr qint64 kSignatureLimit = 1024;
constexpr int kEd25519KeyBytes = 32;
constexpr int kEd25519SignatureBytes = 64;

// The host test refuses addresses such as "https:page", which have the right scheme but name no
// server. QUrl lowercases the scheme, so "HTTPS" passes too.
bool isWebAddress(const QUrl& url)
{
    return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty();
}

// The fetch AppUpdater uses when none is given. It runs on a background thread, so it must not
// touch widgets; what it throws ends up as the problem text in finishCheck().
QByteArray feedFetch(const QUrl& url, qint64 limit)
{
    if (!isWebAddress(url))
        throw std::runtime_error("The update feed must be an https address.");
    HttpRequest request;
    request.url = url;
    request.limit = limit;
    request.totalLimit = std::chrono::seconds(30);
    request.bodyStatuses = { { 200, 299 } };
    HttpResponse response;
    try {
        response = HttpClient::fetch(request);
    } catch (const HttpError& error) {
        if (error.kind() == HttpError::Kind::TooLarge)
            throw std::runtime_error("The update feed is larger than expected.");
        if (error.kind() == HttpError::Kind::Status)
            throw std::runtime_error("The update server returned HTTP " + std::to_string(error.response().status) + ".");
        // Other kinds of failure go on unchanged, with their own type and message.
        throw;
    }
    // Redirects can end at another address than the one asked for, so the final one must meet the
    // same rule before its body is used.
    if (!isWebAddress(response.finalURL))
        throw std::runtime_error("The update feed must be an https address.");
    return response.body;
}

} // namespace

UpdateConfiguration UpdateConfiguration::fromBuild()
{
    return {QStringLiteral(QUORVEL_UPDATE_FEED), QStringLiteral(QUORVEL_UPDATE_PUBLIC_KEY)};
}

bool UpdateFeed::verify(const QByteArray& payload, const QByteArray& signatureBase64, const QString& publicKeyBase64)
{
    // By default Qt skips invalid base64 characters; here they make decoding fail. Trimming comes
    // first because a trailing newline would otherwise count as such an error.
    const auto key = QByteArray::fromBase64Encoding(publicKeyBase64.toLatin1().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    const auto signature = QByteArray::fromBase64Encoding(signatureBase64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!key || !signature || key.decoded.size() != kEd25519KeyBytes || signature.decoded.size() != kEd25519SignatureBytes)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.decoded.constData()), key.decoded.size()),
        EVP_PKEY_free);
    if (!publicKey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL requires that for
    // this key type, along with the one-shot verify call below.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    // OpenSSL returns 1 for a valid signature, 0 for a mismatch and possibly a negative value for
    // an error, so the result is compared with 1 and not used as a truth value.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.decoded.constData()), signature.decoded.size(),
                            reinterpret_cast<const unsigned char*>(payload.constData()), payload.size())
        == 1;
}

std::optional<UpdateOffer> UpdateFeed::parse(const QByteArray& payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QString version = object.value(QStringLiteral("version")).toString();
    // Strict mode keeps QUrl from repairing a malformed address. A missing or non-string field
    // reads as an empty string, which the next test refuses.
    const QUrl page(object.value(QStringLiteral("page")).toString(), QUrl::StrictMode);
    if (!parseVersion(version) || !isWebAddress(page))
        return std::nullopt;
    return UpdateOffer {version, page};
}

std::optional<QList<quint32>> UpdateFeed::parseVersion(const QString& label)
{
    // Nine digits give at most 999999999, which fits in a quint32, so the conversion below cannot
    // overflow.
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    if (!versionPattern.match(label).hasMatch())
        return std::nullopt;
    QList<quint32> parts;
    for (const QString& part : label.split(QLatin1Char('.')))
        parts.append(part.toUInt());
    return parts;
}

std::optional<int> UpdateFeed::compareVersions(const QString& a, const QString& b)
{
    const std::optional<QList<quint32>> left = parseVersion(a);
    const std::optional<QList<quint32>> right = parseVersion(b);
    if (!left || !right)
        return std::nullopt;
    // "1.4" against "1.4.0" compares 1 with 1, 4 with 4 and a filled-in 0 with 0, giving 0. "1.10"
    // against "1.9" is decided by 10 over 9, giving 1.
    for (qsizetype i = 0; i < std::max(left->size(), right->size()); ++i) {
        const quint32 l = i < left->size() ? left->at(i) : 0;
        const quint32 r = i < right->size() ? right->at(i) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateOffer> UpdateFeed::evaluate(const QByteArray& payload, const QByteArray& signatureBase64,
                                                const QString& publicKeyBase64, const QString& current)
{
    // The signature comes first so that unverified bytes are not parsed here.
    if (!verify(payload, signatureBase64, publicKeyBase64))
        return std::nullopt;
    std::optional<UpdateOffer> offer = parse(payload);
    if (!offer)
        return std::nullopt;
    // Never offer the running version or an older one; a label that is not
    // a version cannot show that the offer is newer, so nothing is offered.
    const std::optional<int> order = compareVersions(offer->version, current);
    if (!order || *order <= 0)
        return std::nullopt;
    return offer;
}

AppUpdater::AppUpdater(UpdateConfiguration configuration, QObject* parent, Fetch fetch)
    : QObject(parent)
    , configuration_(std::move(configuration))
    , fetch_(fetch ? std::move(fetch) : Fetch(feedFetch))
{
}

void AppUpdater::checkForUpdates(QWidget* parent)
{
    if (!canCheckForUpdates())
        return;
    // Set before the signal, so a slot that asks canCheckForUpdates() already gets false, and a
    // second call returns early.
    checking_ = true;
    Q_EMIT canCheckForUpdatesChanged(false);
    // The background task works on copies because this object may be destroyed while the task is
    // still running.
    const UpdateConfiguration configuration = configuration_;
    const Fetch fetch = fetch_;
    const QString current = AppVersion::label();
    // The window may close during the fetch; the dialogs then get a null parent instead of a
    // dangling one.
    QPointer<QWidget> owner(parent);
    struct Result {
        std::optional<UpdateOffer> offer;
        QString problem;
    };
    settledOnMainThread(runInBackground([configuration, fetch, current]() -> Result {
        const QUrl feed(configuration.feedURL);
        const QByteArray payload = fetch(feed, kFeedLimit);
        const QByteArray signature = fetch(QUrl(configuration.feedURL + QStringLiteral(".sig")), kSignatureLimit);
        // evaluate() repeats this check and the version check below, but answers every refusal
        // with nothing. Testing them here first gives each its own problem text; a label such as
        // "development" stops at the second.
        if (!UpdateFeed::verify(payload, signature, configuration.publicKeyBase64))
            return {std::nullopt, QStringLiteral("The update announcement is not signed by Quorvel's key.")};
        if (!UpdateFeed::parseVersion(current))
            return {std::nullopt, QStringLiteral("This build's version label is not a version number.")};
        return {UpdateFeed::evaluate(payload, signature, configuration.publicKeyBase64, current), {}};
    })).then(this, [this, owner](QFuture<Result> done) {
        try {
            // Rethrows what the background task threw. The continuation takes the future rather
            // than its value so that failures arrive here too.
            const Result result = done.result();
            finishCheck(owner, result.offer, result.problem);
        } catch (const std::exception& error) {
            finishCheck(owner, std::nullopt, QString::fromUtf8(error.what()));
        }
    });
}

void AppUpdater::finishCheck(QWidget* parent, std::optional<UpdateOffer> offer, const QString& problem)
{
    // Cleared before the dialogs, which block until they are closed, so the running state does not
    // last as long as they stay open.
    checking_ = false;
    Q_EMIT canCheckForUpdatesChanged(true);
    Q_EMIT checked(offer, problem);
    if (!problem.isEmpty()) {
        qCWarning(lcWorkspace) << "Update check failed:" << problem;
        // The details go to the log and the checked() signal; the user sees only a general
        // message.
        QMessageBox::warning(parent, QStringLiteral("Check for Updates"), QStringLiteral("Couldn’t check for updates."), QMessageBox::Ok);
        return;
    }
    if (!offer) {
        QMessageBox::information(parent, QStringLiteral("Check for Updates"), QStringLiteral("Quorvel is up to date."));
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Check for Updates"),
                    QStringLiteral("Quorvel %1 is available.").arg(offer->version), QMessageBox::NoButton, parent);
    box.setInformativeText(QStringLiteral("You are using version %1.").arg(AppVersion::label()));
    QPushButton* download = box.addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box.exec();
    // Checked again right before it leaves the application.
    if (box.clickedButton() == download && isWebAddress(offer->downloadPage))
        QDesktopServices::openUrl(offer->downloadPage);
}

} // namespace quorvel
