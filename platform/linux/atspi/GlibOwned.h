#pragma once

// Include after libatspi/GLib (see AtspiSession.h).
#include <glib-object.h>

#include <memory>

// Scoped owners of what GLib and libatspi hand out: each released once, on every path.
namespace tavimor::real::glib
{

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct Free {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
struct TableUnref {
    void operator()(GHashTable *table) const noexcept { g_hash_table_unref(table); }
};

// A reference to a GObject (an AtspiAccessible, an AtspiStateSet).
template <class T> using Ref = std::unique_ptr<T, ObjectUnref>;
// Memory from g_malloc: a string, a struct.
template <class T> using Owned = std::unique_ptr<T, Free>;
using Table = std::unique_ptr<GHashTable, TableUnref>;

// A reference of its own to an object someone else holds.
template <class T> Ref<T> share(T *object)
{
    return Ref<T>(static_cast<T *>(g_object_ref(object)));
}

} // namespace tavimor::real::glib
