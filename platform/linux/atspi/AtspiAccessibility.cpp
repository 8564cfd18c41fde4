// libatspi and GLib first: Qt's keyword macros must not reach their headers.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiRoles.h"

#include <QHash>
#include <QStringList>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

namespace tavimor::real
{

using platform::AXElementList;
using platform::AXElementRef;
using platform::AXValue;

namespace
{

// A node claiming more children than this is cut short: no walk could visit them all anyway.
constexpr int kMaxChildren = 100000;
constexpr int kDefaultTimeoutMs = 2000;

QString fromUtf8(gchar *owned)
{
    QString s = QString::fromUtf8(owned ? owned : "");
    g_free(owned);
    return s;
}

// Sets org.a11y.Status.IsEnabled on the session bus: applications that start afterwards
// expose their trees. Never ScreenReaderEnabled, which starts a screen reader on some desktops.
// A private connection of its own, so that it works from any thread.
bool setAccessibilityEnabled()
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    bool ok = false;
    if (DBusMessage *call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                         "org.freedesktop.DBus.Properties", "Set")) {
        const char *iface = "org.a11y.Status";
        const char *property = "IsEnabled";
        dbus_bool_t value = TRUE;
        DBusMessageIter args, variant;
        dbus_message_iter_init_append(call, &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &iface);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property);
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
        dbus_message_iter_close_container(&args, &variant);
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, call, kDefaultTimeoutMs, &error);
        ok = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
        if (reply)
            dbus_message_unref(reply);
        dbus_message_unref(call);
    }
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return ok;
}

} // namespace

// libatspi's state for the one thread allowed to use it.
struct AtspiAccessibility::Session {
    std::atomic<bool> bound{false};
    std::thread::id owner;
    bool ready = false;
    GMainContext *context = nullptr;
    GMainContext *spare = nullptr; // only to make libatspi take `context` again
    std::atomic<quint64> calls{0};
    std::map<qint32, AtspiAccessible *> apps; // by pid, each holding a reference

    ~Session()
    {
        for (auto &[pid, app] : apps)
            g_object_unref(app);
        // libatspi keeps using the context until the process ends; it is not freed here.
    }

    // True on the bound thread once libatspi is connected. Binds the first calling thread.
    bool usable()
    {
        bool expected = false;
        if (bound.compare_exchange_strong(expected, true))
            owner = std::this_thread::get_id();
        if (owner != std::this_thread::get_id())
            return false;
        if (!ready) {
            // libatspi aborts the process when it has no bus to talk to, so look first and try
            // again later: the bus may come up when accessibility is switched on.
            if (!atspi_get_a11y_bus())
                return false;
            atspi_init();
            context = g_main_context_new();
            spare = g_main_context_new();
            atspi_set_main_context(context);
            atspi_set_timeout(kDefaultTimeoutMs, 0);
            ready = true;
        }
        return true;
    }

    // Events and registry news queue up on the connection between reads; handle them now,
    // without waiting, so that the registry's list of applications is current.
    //
    // Handling them may open a direct connection to an application, which libatspi hangs on
    // GLib's default main context whatever context it was given; a loop running there in
    // another thread (Qt's main loop) would then take replies from under this thread, and
    // reads would time out or answer wrongly. Setting the context again moves every
    // application's connection onto ours, before anything is sent on the new one.
    void drain()
    {
        for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {
        }
        atspi_set_main_context(spare);
        atspi_set_main_context(context);
    }

    // Counts a call into libatspi; `error` is cleared and reported as false.
    bool counted(GError *&error)
    {
        ++calls;
        if (error) {
            g_clear_error(&error);
            return false;
        }
        return true;
    }

    std::optional<qint32> pidOf(AtspiAccessible *app)
    {
        GError *error = nullptr;
        const guint pid = atspi_accessible_get_process_id(app, &error);
        if (!counted(error))
            return std::nullopt;
        return qint32(pid);
    }

    // The application registered for a process (a new reference), or null.
    AtspiAccessible *findApplication(qint32 pid)
    {
        if (auto it = apps.find(pid); it != apps.end()) {
            if (pidOf(it->second) == pid)
                return static_cast<AtspiAccessible *>(g_object_ref(it->second));
            g_object_unref(it->second);
            apps.erase(it);
        }
        AtspiAccessible *found = nullptr;
        AtspiAccessible *desktop = atspi_get_desktop(0);
        ++calls;
        if (!desktop)
            return nullptr;
        GError *error = nullptr;
        const gint count = atspi_accessible_get_child_count(desktop, &error);
        if (counted(error)) {
            for (gint i = 0; i < count && !found; ++i) {
                AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, &error);
                if (!counted(error) || !app)
                    continue;
                if (pidOf(app) == pid)
                    found = app;
                else
                    g_object_unref(app);
            }
        }
        g_object_unref(desktop);
        if (found)
            apps[pid] = static_cast<AtspiAccessible *>(g_object_ref(found));
        return found;
    }
};

namespace
{

using Session = AtspiAccessibility::Session;

class AtspiElement final : public platform::AXElement
{
public:
    enum class Kind { application, window, node };

    // Takes over the reference to `object`, which may be null (an application not found).
    AtspiElement(std::shared_ptr<Session> session, AtspiAccessible *object, Kind kind, qint32 pid = 0)
        : session_(std::move(session)), object_(object), kind_(kind), pid_(pid)
    {
    }
    ~AtspiElement() override
    {
        if (object_)
            g_object_unref(object_);
    }

    AXValue attributeValue(const QString &attribute) override;
    bool setAttributeValue(const QString &attribute, bool value) override;
    void setMessagingTimeout(float seconds) override
    {
        if (session_->usable())
            atspi_set_timeout(int(seconds * 1000), 0);
    }

    // The states the service needs, read once. None when they cannot be read.
    struct States {
        bool visible = false;
        bool editable = false;
        bool multiLine = false;
        bool focused = false;
    };
    const std::optional<States> &states();

private:
    bool usable() const { return object_ && session_->usable(); }
    std::optional<AtspiRole> role();
    const std::optional<AXRoles> &roles();
    std::optional<QString> name();
    std::optional<QString> description();
    std::optional<QString> text();
    AXElementList children(bool windowsOnly);
    std::optional<AtspiRect> extents();
    void wake();

    std::shared_ptr<Session> session_;
    AtspiAccessible *object_;
    Kind kind_;
    qint32 pid_;
    bool rolesRead_ = false;
    std::optional<AXRoles> roles_;
    bool statesRead_ = false;
    std::optional<States> states_;
};

std::optional<AtspiRole> AtspiElement::role()
{
    GError *error = nullptr;
    const AtspiRole r = atspi_accessible_get_role(object_, &error);
    if (!session_->counted(error))
        return std::nullopt;
    return r;
}

const std::optional<AtspiElement::States> &AtspiElement::states()
{
    if (statesRead_ || !usable())
        return states_;
    statesRead_ = true;
    AtspiStateSet *set = atspi_accessible_get_state_set(object_);
    ++session_->calls;
    if (!set)
        return states_;
    if (!atspi_state_set_contains(set, ATSPI_STATE_DEFUNCT)) {
        states_ = States{atspi_state_set_contains(set, ATSPI_STATE_VISIBLE) != FALSE,
                         atspi_state_set_contains(set, ATSPI_STATE_EDITABLE) != FALSE,
                         atspi_state_set_contains(set, ATSPI_STATE_MULTI_LINE) != FALSE,
                         atspi_state_set_contains(set, ATSPI_STATE_FOCUSED) != FALSE};
    }
    g_object_unref(set);
    return states_;
}

const std::optional<AXRoles> &AtspiElement::roles()
{
    if (rolesRead_ || !usable())
        return roles_;
    rolesRead_ = true;
    const auto r = role();
    if (!r)
        return roles_;
    if (kind_ == Kind::window) {
        roles_ = windowRoles(*r);
        return roles_;
    }
    AtspiFacts facts;
    facts.role = *r;
    if (const auto &s = states()) {
        facts.editable = s->editable;
        facts.multiLine = s->multiLine;
    }
    if (roleNeedsAttributes(*r)) {
        GError *error = nullptr;
        GHashTable *attributes = atspi_accessible_get_attributes(object_, &error);
        if (session_->counted(error) && attributes) {
            GHashTableIter it;
            gpointer key, value;
            g_hash_table_iter_init(&it, attributes);
            while (g_hash_table_iter_next(&it, &key, &value))
                facts.attributes.insert(QString::fromUtf8(static_cast<const char *>(key)),
                                        QString::fromUtf8(static_cast<const char *>(value)));
        }
        if (attributes)
            g_hash_table_unref(attributes);
    }
    roles_ = axRoles(facts);
    return roles_;
}

std::optional<QString> AtspiElement::name()
{
    GError *error = nullptr;
    gchar *s = atspi_accessible_get_name(object_, &error);
    if (!session_->counted(error)) {
        g_free(s);
        return std::nullopt;
    }
    return fromUtf8(s);
}

std::optional<QString> AtspiElement::description()
{
    GError *error = nullptr;
    gchar *s = atspi_accessible_get_description(object_, &error);
    if (!session_->counted(error)) {
        g_free(s);
        return std::nullopt;
    }
    return fromUtf8(s);
}

// The contents of an input field, through its Text interface (used because the role says it
// is a text field, whatever interfaces the element lists).
std::optional<QString> AtspiElement::text()
{
    AtspiText *iface = ATSPI_TEXT(object_);
    GError *error = nullptr;
    const gint count = atspi_text_get_character_count(iface, &error);
    if (!session_->counted(error) || count < 0)
        return std::nullopt;
    gchar *s = atspi_text_get_text(iface, 0, count, &error);
    if (!session_->counted(error)) {
        g_free(s);
        return std::nullopt;
    }
    return fromUtf8(s);
}

AXElementList AtspiElement::children(bool windowsOnly)
{
    AXElementList list;
    GError *error = nullptr;
    const gint count = atspi_accessible_get_child_count(object_, &error);
    if (!session_->counted(error))
        return list;
    for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(object_, i, &error);
        if (!session_->counted(error) || !child)
            continue;
        if (windowsOnly) {
            GError *roleError = nullptr;
            const AtspiRole r = atspi_accessible_get_role(child, &roleError);
            if (!session_->counted(roleError) || !isWindowRole(r)) {
                g_object_unref(child);
                continue;
            }
        }
        auto element =
            std::make_shared<AtspiElement>(session_, child, windowsOnly ? Kind::window : Kind::node);
        // Hidden elements, and those whose state cannot be read, are not there.
        if (const auto &s = element->states(); s && s->visible)
            list.push_back(std::move(element));
    }
    return list;
}

std::optional<AtspiRect> AtspiElement::extents()
{
    GError *error = nullptr;
    AtspiRect *rect = atspi_component_get_extents(ATSPI_COMPONENT(object_), ATSPI_COORD_TYPE_SCREEN, &error);
    std::optional<AtspiRect> result;
    if (session_->counted(error) && rect)
        result = *rect;
    g_free(rect);
    return result;
}

// Chromium keeps an enabled tree asleep until a client asks the application or one of its
// windows for its attributes.
void AtspiElement::wake()
{
    GError *error = nullptr;
    if (GHashTable *a = atspi_accessible_get_attributes(object_, &error))
        g_hash_table_unref(a);
    if (!session_->counted(error))
        return;
    const gint count = atspi_accessible_get_child_count(object_, &error);
    if (!session_->counted(error))
        return;
    for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(object_, i, &error);
        if (!session_->counted(error) || !child)
            continue;
        const AtspiRole r = atspi_accessible_get_role(child, &error);
        if (session_->counted(error) && isWindowRole(r)) {
            if (GHashTable *a = atspi_accessible_get_attributes(child, &error))
                g_hash_table_unref(a);
            session_->counted(error);
        }
        g_object_unref(child);
    }
}

AXValue AtspiElement::attributeValue(const QString &attribute)
{
    if (!usable())
        return {};
    if (attribute == QLatin1String("AXRole")) {
        if (kind_ == Kind::application)
            return QStringLiteral("AXApplication");
        if (const auto &r = roles())
            return r->role;
        return {};
    }
    if (attribute == QLatin1String("AXSubrole")) {
        if (const auto &r = roles(); r && !r->subrole.isEmpty())
            return r->subrole;
        return {};
    }
    if (attribute == QLatin1String("AXChildren"))
        return children(false);
    if (attribute == QLatin1String("AXWindows")) {
        if (kind_ != Kind::application)
            return {};
        return children(true);
    }
    if (attribute == QLatin1String("AXTitle")) {
        // A static text's name is its text, given as its value only.
        if (const auto &r = roles(); r && r->role == QLatin1String("AXStaticText"))
            return {};
        if (auto n = name())
            return *n;
        return {};
    }
    if (attribute == QLatin1String("AXDescription")) {
        if (auto d = description())
            return *d;
        return {};
    }
    if (attribute == QLatin1String("AXValue")) {
        const auto &r = roles();
        if (!r)
            return {};
        // A static text's text is its name (Chromium, GTK, Qt); an input field's is its contents.
        if (r->role == QLatin1String("AXStaticText")) {
            if (auto n = name())
                return *n;
            return {};
        }
        static const QStringList fields{QStringLiteral("AXTextArea"), QStringLiteral("AXTextField"),
                                        QStringLiteral("AXSecureTextField"), QStringLiteral("AXComboBox")};
        if (fields.contains(r->role)) {
            if (auto t = text())
                return *t;
        }
        return {};
    }
    if (attribute == QLatin1String("AXFocused")) {
        if (const auto &s = states())
            return s->focused;
        return {};
    }
    if (attribute == QLatin1String("AXPosition")) {
        if (const auto e = extents())
            return QPointF(e->x, e->y);
        return {};
    }
    if (attribute == QLatin1String("AXSize")) {
        if (const auto e = extents())
            return QSizeF(e->width, e->height);
        return {};
    }
    return {};
}

bool AtspiElement::setAttributeValue(const QString &attribute, bool value)
{
    if (kind_ == Kind::application && attribute == QLatin1String("AXManualAccessibility")) {
        if (!value)
            return false;
        // Works even when the application is not on the bus yet: it will be at its next start.
        const bool enabled = setAccessibilityEnabled();
        if (usable())
            wake();
        return enabled;
    }
    if (attribute == QLatin1String("AXFocused") && value && usable()) {
        GError *error = nullptr;
        const gboolean ok = atspi_component_grab_focus(ATSPI_COMPONENT(object_), &error);
        return session_->counted(error) && ok;
    }
    return false;
}

void rawNode(Session &session, AtspiAccessible *object, int depth, QStringList &lines, int &budget)
{
    if (depth > 60 || budget <= 0)
        return;
    --budget;
    GError *error = nullptr;
    QString line(depth * 2, QLatin1Char(' '));
    line += fromUtf8(atspi_accessible_get_role_name(object, &error));
    session.counted(error);
    gchar *n = atspi_accessible_get_name(object, &error);
    if (session.counted(error) && n && *n)
        line += QStringLiteral(" name=\"%1\"").arg(QString::fromUtf8(n).replace('\n', QChar(0x23CE)));
    g_free(n);
    if (AtspiStateSet *set = atspi_accessible_get_state_set(object)) {
        ++session.calls;
        line += atspi_state_set_contains(set, ATSPI_STATE_VISIBLE) ? QStringLiteral(" visible") : QString();
        line += atspi_state_set_contains(set, ATSPI_STATE_SHOWING) ? QStringLiteral(" showing") : QString();
        g_object_unref(set);
    }
    if (GHashTable *attributes = atspi_accessible_get_attributes(object, &error)) {
        for (const char *key : {"tag", "xml-roles", "haspopup"}) {
            if (auto *v = static_cast<const char *>(g_hash_table_lookup(attributes, key)))
                line += QStringLiteral(" %1=%2").arg(QLatin1String(key), QString::fromUtf8(v));
        }
        g_hash_table_unref(attributes);
    }
    session.counted(error);
    lines << line;
    const gint count = atspi_accessible_get_child_count(object, &error);
    if (!session.counted(error))
        return;
    for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(object, i, &error);
        if (session.counted(error) && child) {
            rawNode(session, child, depth + 1, lines, budget);
            g_object_unref(child);
        }
    }
}

} // namespace

AtspiAccessibility::AtspiAccessibility() : session_(std::make_shared<Session>()) {}

AtspiAccessibility::~AtspiAccessibility() = default;

AXElementRef AtspiAccessibility::application(qint32 pid)
{
    AtspiAccessible *app = nullptr;
    if (session_->usable()) {
        session_->drain();
        app = session_->findApplication(pid);
        // Nothing cached from an earlier pass may stand in for what the application shows now.
        if (app)
            atspi_accessible_clear_cache(app);
    }
    return std::make_shared<AtspiElement>(session_, app, AtspiElement::Kind::application, pid);
}

quint64 AtspiAccessibility::calls() const
{
    return session_->calls;
}

std::vector<AtspiAccessibility::RunningApp> AtspiAccessibility::runningApplications()
{
    std::vector<RunningApp> apps;
    if (!session_->usable())
        return apps;
    session_->drain();
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (!desktop)
        return apps;
    GError *error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    if (session_->counted(error)) {
        for (gint i = 0; i < count; ++i) {
            AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, &error);
            if (!session_->counted(error) || !app)
                continue;
            gchar *n = atspi_accessible_get_name(app, &error);
            QString name = session_->counted(error) ? QString::fromUtf8(n ? n : "") : QString();
            g_free(n);
            if (auto pid = session_->pidOf(app))
                apps.push_back({name, *pid});
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    return apps;
}

QString AtspiAccessibility::rawTree(qint32 pid)
{
    if (!session_->usable())
        return {};
    session_->drain();
    AtspiAccessible *app = session_->findApplication(pid);
    if (!app)
        return {};
    atspi_accessible_clear_cache(app);
    QStringList lines;
    int budget = 20000;
    rawNode(*session_, app, 0, lines, budget);
    g_object_unref(app);
    return lines.join(QLatin1Char('\n'));
}

} // namespace tavimor::real
