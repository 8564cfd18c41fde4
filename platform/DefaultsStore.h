#pragma once

#include <QString>
#include <QVariant>
#include <optional>

namespace tavimor::platform
{

// The per-user key-value store. Values keep their kind: bool, double, qint64 or text.
class DefaultsStore
{
public:
    virtual ~DefaultsStore() = default;

    // The value stored under the key, of whatever kind, or an invalid QVariant.
    // Integers come back as qlonglong, reals as double, booleans as bool, texts as QString.
    virtual QVariant object(const QString &key) const = 0;
    // The text stored under the key; none when nothing or no text is stored there.
    virtual std::optional<QString> string(const QString &key) const = 0;

    virtual void setBool(const QString &key, bool value) = 0;
    virtual void setDouble(const QString &key, double value) = 0;
    virtual void setInteger(const QString &key, qint64 value) = 0;
    virtual void setString(const QString &key, const QString &value) = 0;

    // Why the last write did not reach the disk, as an Italian phrase naming the cause
    // ("disco pieno"); empty when it did. A value that could not be written is still returned
    // by the reads above.
    virtual QString lastWriteError() const = 0;
};

} // namespace tavimor::platform
