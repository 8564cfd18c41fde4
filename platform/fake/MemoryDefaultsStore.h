#pragma once

#include "platform/DefaultsStore.h"

#include <QVariantMap>

namespace tavimor::fake
{

// Defaults kept in memory; `values` can be preset to any kind to test loading.
class MemoryDefaultsStore : public platform::DefaultsStore
{
public:
    QVariant object(const QString &key) const override { return values.value(key); }
    std::optional<QString> string(const QString &key) const override;
    void setBool(const QString &key, bool v) override { write(key, v); }
    void setDouble(const QString &key, double v) override { write(key, v); }
    void setInteger(const QString &key, qint64 v) override { write(key, QVariant::fromValue<qlonglong>(v)); }
    void setString(const QString &key, const QString &v) override { write(key, v); }
    QString lastWriteError() const override { return failure; }

    QVariantMap values;
    QStringList writes; // keys in the order they were written
    // When set, every write "fails" with this cause (the value is still kept in `values`).
    QString failure;

private:
    void write(const QString &key, const QVariant &v)
    {
        values.insert(key, v);
        writes << key;
    }
};

} // namespace tavimor::fake
