#include "platform/linux/qt/JsonDefaultsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavimor::real
{

JsonDefaultsStore::JsonDefaultsStore(QString path) : path_(std::move(path))
{
    load();
}

QString JsonDefaultsStore::defaultPath()
{
    // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tavimor/settings.json");
}

void JsonDefaultsStore::load()
{
    QFile file(path_);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable: whatever is there must not be overwritten unseen.
        setAsideBeforeWrite_ = true;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        setAsideBeforeWrite_ = true;
        return;
    }
    values_ = doc.object();
}

QVariant JsonDefaultsStore::object(const QString &key) const
{
    const QJsonValue v = values_.value(key);
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        // Qt keeps integers written without a fraction as integers.
        const QVariant n = v.toVariant();
        if (n.typeId() == QMetaType::LongLong)
            return n;
        return v.toDouble();
    }
    default:
        return {};
    }
}

std::optional<QString> JsonDefaultsStore::string(const QString &key) const
{
    const QJsonValue v = values_.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

void JsonDefaultsStore::setBool(const QString &key, bool value)
{
    write(key, value);
}
void JsonDefaultsStore::setDouble(const QString &key, double value)
{
    write(key, value);
}
void JsonDefaultsStore::setInteger(const QString &key, qint64 value)
{
    write(key, value);
}
void JsonDefaultsStore::setString(const QString &key, const QString &value)
{
    write(key, value);
}

void JsonDefaultsStore::write(const QString &key, const QJsonValue &value)
{
    // Memory first: the program keeps working with the value even if the disk refuses it.
    values_.insert(key, value);

    const QFileInfo info(path_);
    if (!QDir().mkpath(info.absolutePath())) {
        lastError_ = QStringLiteral("cannot create %1").arg(info.absolutePath());
        return;
    }
    if (setAsideBeforeWrite_) {
        const QString aside = path_ + QStringLiteral(".bad");
        QFile::remove(aside);
        if (!QFile::rename(path_, aside)) {
            lastError_ = QStringLiteral("cannot keep the unreadable %1 aside").arg(path_);
            return;
        }
        setAsideBeforeWrite_ = false;
    }
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        lastError_ = file.errorString();
        return;
    }
    file.write(QJsonDocument(values_).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        lastError_ = file.errorString();
        return;
    }
    lastError_.clear();
}

} // namespace tavimor::real
