/*
 * Stores each setting in an INI file as the compact text of a one-element JSON array. The typed
 * readers all go through value() and give nothing when the key is missing, the text does not
 * decode or the JSON type differs; they never convert. Since mutex_ is not recursive, the typed
 * readers and setDate() take no lock themselves and rely on value() and setValue() to do it.
 */
#include "platform/user_defaults.h"

#include "platform/app_paths.h"
#include "platform/dates.h"

#include <QDir>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <map>

namespace quorvel {

namespace {

QString standardSettingsPath()
{
    if (!qEnvironmentVariableIsEmpty("QUORVEL_DATA_HOME"))
        return applicationDataPath(QStringLiteral("Settings.conf"));
    // An empty variable counts as unset: with the home folder /home/u the result is
    // /home/u/.config/Quorvel/Quorvel.conf.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/Quorvel/Quorvel.conf"));
}

QString encodeValue(const QJsonValue& value)
{
    // Wrapping in an array gives every JSON value, scalars included, a
    // document form; the brackets are dropped again when reading.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// The text [5] gives 5, while a bare 5 or [5,6] is not what encodeValue() writes and gives
// nothing.
std::optional<QJsonValue> decodeValue(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    // Resolved on every call so a test that points the data folder elsewhere
    // gets its own file; each path keeps one instance for the process.
    static QMutex mutex;
    static std::map<QString, std::unique_ptr<UserDefaults>> instances;
    const QString path = standardSettingsPath();
    // Covers both the lookup and the creation, so two threads cannot make two stores for one path.
    // Entries are never erased and a std::map does not move them, so the returned reference stays
    // valid after the lock is released.
    QMutexLocker lock(&mutex);
    auto& instance = instances[path];
    if (!instance)
        instance = std::make_unique<UserDefaults>(path);
    return *instance;
}

UserDefaults::UserDefaults(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the full
// type to delete it.
UserDefaults::~UserDefaults() = default;

std::optional<QJsonValue> UserDefaults::value(const QString& key) const
{
    QMutexLocker lock(&mutex_);
    const QVariant stored = settings_->value(key);
    if (!stored.isValid())
        return std::nullopt;
    return decodeValue(stored.toString());
}

void UserDefaults::setValue(const QString& key, const QJsonValue& value)
{
    QMutexLocker lock(&mutex_);
    settings_->setValue(key, encodeValue(value));
}

void UserDefaults::remove(const QString& key)
{
    QMutexLocker lock(&mutex_);
    settings_->remove(key);
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker lock(&mutex_);
    // Looks for the key alone, so it can be true where value() gives nothing because the text does
    // not decode.
    return settings_->contains(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const auto stored = value(key);
    if (!stored || !stored->isString())
        return std::nullopt;
    return stored->toString();
}

std::optional<double> UserDefaults::number(const QString& key) const
{
    const auto stored = value(key);
    if (!stored || !stored->isDouble())
        return std::nullopt;
    return stored->toDouble();
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    const auto stored = value(key);
    if (!stored || !stored->isBool())
        return std::nullopt;
    return stored->toBool();
}

std::optional<QJsonArray> UserDefaults::array(const QString& key) const
{
    const auto stored = value(key);
    if (!stored || !stored->isArray())
        return std::nullopt;
    return stored->toArray();
}

// A stored 3.0 reads as 3 and 2.5 as nothing. The value passes through a double, so whole numbers
// are exact only up to 2^53 in magnitude; the range test is symmetric, so -2^63 is refused too.
std::optional<qint64> UserDefaults::readInt(const QString& key) const
{
    const std::optional<double> stored = number(key);
    // 2^63 itself is out of range; every double below it in magnitude fits.
    if (!stored || std::trunc(*stored) != *stored || std::fabs(*stored) >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(*stored);
}

std::optional<QStringList> UserDefaults::readStringList(const QString& key) const
{
    const std::optional<QJsonArray> stored = array(key);
    if (!stored)
        return std::nullopt;
    // An empty array gives an empty list, which callers can tell from the nothing of a missing
    // key.
    QStringList texts;
    for (const QJsonValue& entry : *stored) {
        if (!entry.isString())
            return std::nullopt;
        texts.append(entry.toString());
    }
    return texts;
}

std::optional<QDateTime> UserDefaults::readDate(const QString& key) const
{
    const std::optional<double> stored = number(key);
    if (!stored || !std::isfinite(*stored))
        return std::nullopt;
    return dateFromReferenceSeconds(*stored);
}

void UserDefaults::setDate(const QString& key, const QDateTime& date)
{
    setValue(key, referenceSeconds(date));
}

void UserDefaults::sync()
{
    QMutexLocker lock(&mutex_);
    // QSettings also picks up changes that other processes have written to the file.
    settings_->sync();
}

QString UserDefaults::filePath() const
{
    // Needs no lock: the file name is fixed when settings_ is made.
    return settings_->fileName();
}

} // namespace quorvel
