#pragma once

#include "platform/DefaultsStore.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

namespace tavimor::real
{

// The per-user defaults as a JSON object in one file, replaced atomically on every assignment.
// Booleans, integers, reals and texts keep their kind across runs.
//
// - Only a regular file of at most maxFileBytes is read: a FIFO, a device or a folder there is
//   never opened, so nothing can block or flood the start.
// - A write that fails (full disk, no permission, ...) leaves the file as it was; the value
//   stays in memory and lastWriteError() says why, in Italian.
// - Before each write the file is read again, and what another program changed there since
//   (another instance, a hand edit) is kept: only the keys assigned here are written over it.
// - Content that cannot be used (not a JSON object, too large, not a regular file) is kept
//   under the first free name of "<file>.bad", "<file>.bad.2", ... before the first write
//   replaces it; an earlier copy is never replaced and an empty file is not worth one.
// - A symbolic link in the file's place is read through, but a write replaces the link with a
//   file: what the link points at is never written.
class JsonDefaultsStore : public platform::DefaultsStore
{
public:
    static constexpr qint64 maxFileBytes = 64 * 1024;

    explicit JsonDefaultsStore(QString path);

    // $XDG_CONFIG_HOME/tavimor/settings.json, or ~/.config/tavimor/settings.json.
    static QString defaultPath();

    QVariant object(const QString &key) const override;
    std::optional<QString> string(const QString &key) const override;
    void setBool(const QString &key, bool value) override;
    void setDouble(const QString &key, double value) override;
    void setInteger(const QString &key, qint64 value) override;
    void setString(const QString &key, const QString &value) override;
    QString lastWriteError() const override { return lastError_; }

    const QString &path() const { return path_; }

private:
    void load();
    void write(const QString &key, const QJsonValue &value);
    void failed(const QString &why);

    QString path_;
    QJsonObject values_;
    // Keys assigned here that the file does not hold yet.
    QSet<QString> unsaved_;
    QString lastError_;
};

} // namespace tavimor::real
