#include "platform/linux/qt/JsonDefaultsStore.h"

#include "platform/Log.h"
#include "platform/linux/qt/LocalFiles.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLockFile>
#include <QStandardPaths>

namespace tavimor::real
{

namespace
{

// The settings as the file holds them; none when its content cannot be used.
std::optional<QJsonObject> parse(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// A file of white space only holds nothing worth keeping (a write cut short long ago).
bool blank(const QByteArray &bytes)
{
    return bytes.trimmed().isEmpty();
}

} // namespace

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
    const files::Contents c = files::read(path_, maxFileBytes);
    using State = files::Contents::State;
    switch (c.state) {
    case State::missing:
        return;
    case State::regular:
        if (const auto object = parse(c.bytes)) {
            values_ = *object;
        } else if (!blank(c.bytes)) {
            qCWarning(log::settings).noquote() << path_ << "is not a JSON object: defaults are used";
        }
        return;
    case State::tooLarge:
        qCWarning(log::settings).noquote()
            << path_ << "is over" << maxFileBytes << "bytes: defaults are used";
        return;
    case State::notRegular:
        qCWarning(log::settings).noquote() << path_ << "is not a regular file: defaults are used";
        return;
    case State::unreadable:
        qCWarning(log::settings).noquote() << path_ << "cannot be read (" + c.error + "): defaults are used";
        return;
    }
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
    unsaved_.insert(key);

    const QFileInfo info(path_);
    if (const QString error = files::makeDirs(info.absolutePath(), 0700); !error.isEmpty())
        return failed(error);

    // Another instance writing at the same moment must not slip between our read and our write.
    // Best effort: a folder that refuses the lock refuses the write too, and says why below.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(5000);
    lock.tryLock(500);

    // Read again: what someone else wrote since is the base, our own assignments go over it.
    QJsonObject merged = values_;
    bool keepAside = false;
    const files::Contents c = files::read(path_, maxFileBytes);
    using State = files::Contents::State;
    switch (c.state) {
    case State::missing:
        break;
    case State::regular:
        if (const auto object = parse(c.bytes))
            merged = *object;
        else
            keepAside = !blank(c.bytes);
        break;
    case State::tooLarge:
    case State::notRegular:
    case State::unreadable:
        keepAside = true;
        break;
    }
    for (const QString &k : std::as_const(unsaved_))
        merged.insert(k, values_.value(k));

    if (keepAside) {
        const files::Aside aside = files::keepAside(path_, c.state == State::regular ? &c.bytes : nullptr);
        if (!aside.error.isEmpty())
            return failed(
                QStringLiteral("impossibile mettere da parte il file illeggibile (%1)").arg(aside.error));
        qCInfo(log::settings).noquote() << "the unusable settings are kept as" << aside.kept;
    }

    if (const QString error =
            files::replace(path_, QJsonDocument(merged).toJson(QJsonDocument::Indented), 0700);
        !error.isEmpty())
        return failed(error);

    values_ = merged;
    unsaved_.clear();
    if (!lastError_.isEmpty())
        qCInfo(log::settings).noquote() << "settings saved again to" << path_;
    lastError_.clear();
}

void JsonDefaultsStore::failed(const QString &why)
{
    // One line per new cause: dragging a slider on a full disk must not flood the log.
    if (why != lastError_)
        qCWarning(log::settings).noquote() << "settings not saved to" << path_ + ":" << why;
    lastError_ = why;
}

} // namespace tavimor::real
