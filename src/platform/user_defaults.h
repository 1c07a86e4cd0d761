#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QMutex>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSettings;

namespace quorvel {

// Key-value user settings ("quorvel.workspace.path", "quorvel.camera.<UUID>",
// ...), keys used exactly as given. Values are kept as JSON text so a number
// comes back a number and a one-element list a list (QSettings' INI backend
// would hand both back as strings).
class UserDefaults {
public:
    // The process-wide store: "$XDG_CONFIG_HOME/Quorvel/Quorvel.conf", or
    // "Settings.conf" inside $QUORVEL_DATA_HOME when that is set (tests).
    static UserDefaults& standard();

    explicit UserDefaults(const QString& iniFilePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    std::optional<QJsonValue> value(const QString& key) const;
    void setValue(const QString& key, const QJsonValue& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;

    std::optional<QString> string(const QString& key) const;
    std::optional<double> number(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<QJsonArray> array(const QString& key) const;
    // A whole number (an integral JSON number within 64 bits).
    std::optional<qint64> readInt(const QString& key) const;
    // A list whose every entry is a text; nothing when any entry is not.
    std::optional<QStringList> readStringList(const QString& key) const;
    // Dates are stored as seconds since 2001-01-01 UTC, fraction included.
    std::optional<QDateTime> readDate(const QString& key) const;
    void setDate(const QString& key, const QDateTime& date);

    // Writes pending changes to disk.
    void sync();

    QString filePath() const;

private:
    mutable QMutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

} // namespace quorvel
