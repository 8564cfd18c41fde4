#pragma once

#include "platform/DefaultsStore.h"

#include <QJsonObject>
#include <QString>

namespace tavimor::real
{

// The per-user defaults as a JSON object in one file, rewritten atomically on every
// assignment. Booleans, integers, reals and texts keep their kind across runs.
// A file that cannot be understood is kept aside as "<file>.bad" before it is first replaced.
class JsonDefaultsStore : public platform::DefaultsStore
{
public:
    explicit JsonDefaultsStore(QString path);

    // $XDG_CONFIG_HOME/tavimor/settings.json, or ~/.config/tavimor/settings.json.
    static QString defaultPath();

    QVariant object(const QString &key) const override;
    std::optional<QString> string(const QString &key) const override;
    void setBool(const QString &key, bool value) override;
    void setDouble(const QString &key, double value) override;
    void setInteger(const QString &key, qint64 value) override;
    void setString(const QString &key, const QString &value) override;

    const QString &path() const { return path_; }
    // Why the last write failed, empty after a successful one.
    const QString &lastError() const { return lastError_; }

private:
    void load();
    void write(const QString &key, const QJsonValue &value);

    QString path_;
    QJsonObject values_;
    bool setAsideBeforeWrite_ = false;
    QString lastError_;
};

} // namespace tavimor::real
