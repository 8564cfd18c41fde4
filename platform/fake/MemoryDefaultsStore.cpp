/*
 * Reads a string default without converting: a missing key or a stored number gives nullopt.
 */
#include "platform/fake/MemoryDefaultsStore.h"

namespace tavimor::fake
{

std::optional<QString> MemoryDefaultsStore::string(const QString &key) const
{
    const QVariant v = values.value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

} // namespace tavimor::fake
