// libatspi and GLib first (through AtspiSession.h): Qt's keyword macros must not reach their
// headers.
#include "platform/linux/atspi/AtspiMirror.h"
#include <dbus/dbus.h>

#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiHypertext.h"
#include "platform/linux/atspi/AtspiRoles.h"

#include <QHash>
#include <QStringList>
#include <chrono>
#include <mutex>
#include <set>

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

namespace
{

constexpr std::size_t kMaxQueuedChanges = 50000;
// A mirror not read for this long is dropped (the watcher moved to another application).
constexpr qint64 kIdleMirrorMs = 10 * 60 * 1000;

// The sessions alive: a listener registered by one is never unregistered from another thread,
// so its callback checks that its session still exists.
std::mutex liveSessionsMutex;
std::set<const void *> liveSessions;

// The events that can change what the mirror holds.
struct EventType {
    const char *name;
    AtspiChange::Kind kind;
};
constexpr EventType kEvents[] = {
    {"object:children-changed", AtspiChange::children},
    {"object:property-change:accessible-name", AtspiChange::attributes},
    {"object:property-change:accessible-description", AtspiChange::attributes},
    {"object:property-change:accessible-role", AtspiChange::attributes},
    {"object:state-changed", AtspiChange::attributes},
    {"object:text-changed", AtspiChange::attributes},
    {"object:attributes-changed", AtspiChange::attributes},
    {"document:load-complete", AtspiChange::document},
    {"document:reload", AtspiChange::document},
    {"window:create", AtspiChange::windows},
    {"window:destroy", AtspiChange::windows},
};

// Only queues: it may run inside any libatspi call of the bound thread.
void onEvent(AtspiEvent *event, void *data)
{
    auto *session = static_cast<AtspiAccessibility::Session *>(data);
    bool alive = false;
    {
        std::lock_guard lock(liveSessionsMutex);
        alive = liveSessions.count(session) != 0;
    }
    if (alive && event->source && event->type) {
        for (const EventType &type : kEvents) {
            if (g_str_has_prefix(event->type, type.name)) {
                ++session->received;
                if (session->changes.size() >= kMaxQueuedChanges)
                    session->changesOverflowed = true;
                else
                    session->changes.push_back(
                        {type.kind, static_cast<AtspiAccessible *>(g_object_ref(event->source))});
                break;
            }
        }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

} // namespace

AtspiAccessibility::Session::~Session()
{
    {
        std::lock_guard lock(liveSessionsMutex);
        liveSessions.erase(this);
    }
    mirrors.clear();
    for (auto &change : changes)
        g_object_unref(change.source);
    for (auto &[pid, app] : apps)
        g_object_unref(app);
    // libatspi keeps using the context until the process ends; it is not freed here.
}

bool AtspiAccessibility::Session::usable()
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
        {
            std::lock_guard lock(liveSessionsMutex);
            liveSessions.insert(this);
        }
        // Applications send only the events someone listens to.
        listener = atspi_event_listener_new(onEvent, this, nullptr);
        for (const EventType &type : kEvents) {
            GError *error = nullptr;
            atspi_event_listener_register(listener, type.name, &error);
            counted(error);
        }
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
void AtspiAccessibility::Session::drain()
{
    for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {
    }
    atspi_set_main_context(spare);
    atspi_set_main_context(context);
}

namespace
{
qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void AtspiAccessibility::Session::beginPass()
{
    stalled = false;
    lastCallNs = monotonicNs();
}

bool AtspiAccessibility::Session::ended(bool failed)
{
    ++calls;
    const qint64 now = monotonicNs();
    if (failed)
        ++failures;
    // libatspi does not always report a call that timed out as failed.
    if (now - lastCallNs >= qint64(double(timeoutSeconds) * 0.9e9))
        stalled = true;
    lastCallNs = now;
    return !failed;
}

std::vector<AtspiChange> AtspiAccessibility::Session::takeChanges(bool &overflowed)
{
    overflowed = changesOverflowed;
    changesOverflowed = false;
    std::vector<AtspiChange> taken;
    taken.swap(changes);
    return taken;
}

std::optional<qint32> AtspiAccessibility::Session::pidOf(AtspiAccessible *app)
{
    GError *error = nullptr;
    const guint pid = atspi_accessible_get_process_id(app, &error);
    if (!counted(error))
        return std::nullopt;
    return qint32(pid);
}

AtspiAccessible *AtspiAccessibility::Session::findApplication(qint32 pid)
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

namespace atspiread
{

std::optional<AtspiRole> role(AtspiAccessibility::Session &s, AtspiAccessible *object)
{
    if (s.stalled)
        return std::nullopt;
    GError *error = nullptr;
    const AtspiRole r = atspi_accessible_get_role(object, &error);
    if (!s.counted(error))
        return std::nullopt;
    return r;
}

std::optional<AtspiStates> states(AtspiAccessibility::Session &s, AtspiAccessible *object)
{
    if (s.stalled)
        return std::nullopt;
    AtspiStateSet *set = atspi_accessible_get_state_set(object);
    if (!s.ended(!set))
        return std::nullopt;
    std::optional<AtspiStates> result;
    if (!atspi_state_set_contains(set, ATSPI_STATE_DEFUNCT)) {
        result = AtspiStates{atspi_state_set_contains(set, ATSPI_STATE_VISIBLE) != FALSE,
                             atspi_state_set_contains(set, ATSPI_STATE_EDITABLE) != FALSE,
                             atspi_state_set_contains(set, ATSPI_STATE_MULTI_LINE) != FALSE,
                             atspi_state_set_contains(set, ATSPI_STATE_FOCUSED) != FALSE,
                             atspi_state_set_contains(set, ATSPI_STATE_FOCUSABLE) != FALSE};
    }
    g_object_unref(set);
    return result;
}

std::optional<AXRoles> roles(AtspiAccessibility::Session &s, AtspiAccessible *object, AtspiKind kind,
                             AtspiRole role, const std::optional<AtspiStates> &states)
{
    if (kind == AtspiKind::window)
        return windowRoles(role);
    AtspiFacts facts;
    facts.role = role;
    if (states) {
        facts.editable = states->editable;
        facts.multiLine = states->multiLine;
        facts.focusable = states->focusable;
    }
    if (roleNeedsAttributes(role) && !s.stalled) {
        GError *error = nullptr;
        GHashTable *attributes = atspi_accessible_get_attributes(object, &error);
        if (s.counted(error) && attributes) {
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
    return axRoles(facts);
}

std::optional<QString> name(AtspiAccessibility::Session &s, AtspiAccessible *object)
{
    if (s.stalled)
        return std::nullopt;
    GError *error = nullptr;
    gchar *n = atspi_accessible_get_name(object, &error);
    if (!s.counted(error)) {
        g_free(n);
        return std::nullopt;
    }
    return fromUtf8(n);
}

std::optional<QString> description(AtspiAccessibility::Session &s, AtspiAccessible *object)
{
    if (s.stalled)
        return std::nullopt;
    GError *error = nullptr;
    gchar *d = atspi_accessible_get_description(object, &error);
    if (!s.counted(error)) {
        g_free(d);
        return std::nullopt;
    }
    return fromUtf8(d);
}

// Used because the role says it is a text field, whatever interfaces the element lists.
std::optional<QString> text(AtspiAccessibility::Session &s, AtspiAccessible *object)
{
    if (s.stalled)
        return std::nullopt;
    AtspiText *iface = ATSPI_TEXT(object);
    GError *error = nullptr;
    const gint count = atspi_text_get_character_count(iface, &error);
    if (!s.counted(error) || count < 0)
        return std::nullopt;
    gchar *t = atspi_text_get_text(iface, 0, count, &error);
    if (!s.counted(error)) {
        g_free(t);
        return std::nullopt;
    }
    return fromUtf8(t);
}

bool isField(const QString &axRole)
{
    static const QStringList fields{QStringLiteral("AXTextArea"), QStringLiteral("AXTextField"),
                                    QStringLiteral("AXSecureTextField"), QStringLiteral("AXComboBox")};
    return fields.contains(axRole);
}

TextModel textModel(AtspiAccessibility::Session &s, AtspiAccessible *object)
{
    // libatspi keeps the toolkit's name on the application once asked.
    AtspiApplication *app = ATSPI_OBJECT(object)->app;
    if (!app)
        return TextModel::leaves;
    if (!app->toolkit_name) {
        if (s.stalled)
            return TextModel::leaves;
        GError *error = nullptr;
        g_free(atspi_accessible_get_toolkit_name(object, &error));
        if (!s.counted(error) || !app->toolkit_name)
            return TextModel::leaves;
    }
    return textModelOf(QString::fromUtf8(app->toolkit_name));
}

std::optional<QString> value(AtspiAccessibility::Session &s, AtspiAccessible *object, AtspiRole role,
                             const AXRoles &roles)
{
    if (isField(roles.role))
        return text(s, object);
    if (!holdsText(textModel(s, object), roles) || s.stalled)
        return std::nullopt;
    // Gecko: the container's text, U+FFFC where its children sit; one call for all of it.
    AtspiText *iface = ATSPI_TEXT(object);
    GError *error = nullptr;
    gchar *t = atspi_text_get_text(iface, 0, -1, &error);
    if (!s.counted(error)) {
        g_free(t);
        return std::nullopt;
    }
    QString contents = fromUtf8(t);
    // A list item's text starts with its marker, which is no text of the page's.
    if (role == ATSPI_ROLE_LIST_ITEM && !contents.isEmpty() && !s.stalled) {
        gint start = 0, end = 0;
        GHashTable *run = atspi_text_get_attribute_run(iface, 0, FALSE, &start, &end, &error);
        if (s.counted(error) && run) {
            const auto *generated = static_cast<const char *>(g_hash_table_lookup(run, "auto-generated"));
            if (generated && qstrcmp(generated, "true") == 0 && start == 0 && end > 0) {
                // Offsets count characters, not UTF-16 units.
                qsizetype units = 0;
                for (gint c = 0; c < end && units < contents.size(); ++c)
                    units += contents.at(units).isHighSurrogate() ? 2 : 1;
                contents.remove(0, units);
            }
        }
        if (run)
            g_hash_table_unref(run);
    }
    return contents;
}

} // namespace atspiread

namespace
{

using Session = AtspiAccessibility::Session;

class AtspiElement final : public platform::AXElement
{
public:
    using Kind = AtspiKind;

    // Takes over the reference to `object`, which may be null (an application not found).
    AtspiElement(std::shared_ptr<Session> session, AtspiAccessible *object, Kind kind)
        : session_(std::move(session)), object_(object), kind_(kind)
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
        if (session_->usable()) {
            session_->timeoutSeconds = seconds;
            atspi_set_timeout(int(seconds * 1000), 0);
        }
    }

    // The states the service needs, read once. None when they cannot be read.
    const std::optional<AtspiStates> &states();

private:
    bool usable() const { return object_ && session_->usable(); }
    const std::optional<AXRoles> &roles();
    AXElementList children(bool windowsOnly);
    std::optional<AtspiRect> extents();
    AXValue documentURL();
    void wake();

    std::shared_ptr<Session> session_;
    AtspiAccessible *object_;
    Kind kind_;
    bool rolesRead_ = false;
    std::optional<AtspiRole> role_;
    std::optional<AXRoles> roles_;
    bool statesRead_ = false;
    std::optional<AtspiStates> states_;
};

const std::optional<AtspiStates> &AtspiElement::states()
{
    if (statesRead_ || !usable())
        return states_;
    statesRead_ = true;
    states_ = atspiread::states(*session_, object_);
    return states_;
}

const std::optional<AXRoles> &AtspiElement::roles()
{
    if (rolesRead_ || !usable())
        return roles_;
    rolesRead_ = true;
    const auto r = atspiread::role(*session_, object_);
    if (!r)
        return roles_;
    role_ = r;
    roles_ = atspiread::roles(*session_, object_, kind_, *r, kind_ == Kind::window ? std::nullopt : states());
    return roles_;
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

// The address of a web page: Firefox names it "DocURL", Chromium "URI".
AXValue AtspiElement::documentURL()
{
    GError *error = nullptr;
    GHashTable *attributes = atspi_document_get_document_attributes(ATSPI_DOCUMENT(object_), &error);
    AXValue url;
    if (session_->counted(error) && attributes) {
        for (const char *key : {"DocURL", "URI"}) {
            if (auto *v = static_cast<const char *>(g_hash_table_lookup(attributes, key)); v && *v) {
                url = QString::fromUtf8(v);
                break;
            }
        }
    }
    if (attributes)
        g_hash_table_unref(attributes);
    return url;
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
        if (auto n = atspiread::name(*session_, object_))
            return *n;
        return {};
    }
    if (attribute == QLatin1String("AXDescription")) {
        if (auto d = atspiread::description(*session_, object_))
            return *d;
        return {};
    }
    if (attribute == QLatin1String("AXValue")) {
        const auto &r = roles();
        if (!r)
            return {};
        // A static text's text is its name (Chromium, GTK, Qt); an input field's is its contents.
        if (r->role == QLatin1String("AXStaticText")) {
            if (auto n = atspiread::name(*session_, object_))
                return *n;
            return {};
        }
        if (auto t = atspiread::value(*session_, object_, *role_, *r))
            return *t;
        return {};
    }
    if (attribute == QLatin1String("AXURL")) {
        if (const auto &r = roles(); r && r->role == QLatin1String("AXWebArea"))
            return documentURL();
        return {};
    }
    if (attribute == QLatin1String("AXShowing")) {
        // Whether it is on screen: false for the document of a background tab (Firefox).
        AtspiStateSet *set = atspi_accessible_get_state_set(object_);
        if (!session_->ended(!set))
            return {};
        const bool showing = atspi_state_set_contains(set, ATSPI_STATE_SHOWING) != FALSE;
        g_object_unref(set);
        return showing;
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

AXElementRef liveElement(std::shared_ptr<AtspiAccessibility::Session> session, AtspiAccessible *object,
                         AtspiKind kind)
{
    return std::make_shared<AtspiElement>(std::move(session), object, kind);
}

namespace
{
// The application element as the reading logic expects it: a hypertext toolkit's text presented
// as text elements (AtspiHypertext).
AXElementRef presented(AtspiAccessibility::Session &session, AXElementRef element, AtspiAccessible *app)
{
    if (atspiread::textModel(session, app) == TextModel::hypertext)
        return presentHypertext(std::move(element));
    return element;
}
} // namespace

AtspiAccessibility::AtspiAccessibility(Reading reading)
    : session_(std::make_shared<Session>()), reading_(reading)
{
}

AtspiAccessibility::~AtspiAccessibility() = default;

AXElementRef AtspiAccessibility::application(qint32 pid)
{
    if (reading_ == Reading::literal || !session_->usable())
        return literalApplication(pid);
    session_->beginPass();
    session_->drain();
    auto &mirrors = session_->mirrors;
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // Mirrors nobody read for a while are let go (the watcher moved to another application).
    std::erase_if(mirrors, [&](const auto &entry) { return now - entry.second->lastReadMs > kIdleMirrorMs; });
    bool overflowed = false;
    std::vector<AtspiChange> changes = session_->takeChanges(overflowed);
    // In Gecko a container's text holds a character for each child, and its changes may be told
    // as changes of its children only: a new child is a new text too.
    const auto hypertext = [](AtspiAccessible *object) {
        const AtspiApplication *app = ATSPI_OBJECT(object)->app;
        return app && app->toolkit_name &&
               textModelOf(QString::fromUtf8(app->toolkit_name)) == TextModel::hypertext;
    };
    for (size_t i = 0, told = changes.size(); i < told; ++i) {
        AtspiAccessible *source = changes[i].source;
        if (changes[i].kind == AtspiChange::children && hypertext(source))
            changes.push_back(
                {AtspiChange::attributes, static_cast<AtspiAccessible *>(g_object_ref(source))});
    }
    for (auto &[mirrorPid, mirror] : mirrors) {
        if (overflowed)
            mirror->invalidate();
        for (const AtspiChange &change : changes)
            mirror->note(change, now);
    }
    for (const AtspiChange &change : changes)
        g_object_unref(change.source);

    // A mirror's own first read tells whether its application is still there, without asking
    // the registry.
    if (auto it = mirrors.find(pid); it != mirrors.end()) {
        it->second->lastReadMs = now;
        if (AXElementRef element = it->second->read(now))
            return presented(*session_, std::move(element), it->second->application());
        if (!it->second->gone())
            return liveElement(session_, nullptr, AtspiKind::application); // hung: nothing
        mirrors.erase(it);
    }
    AtspiAccessible *app = session_->findApplication(pid);
    if (!app)
        return liveElement(session_, nullptr, AtspiKind::application);
    // A process that registered anew gets a mirror of its own.
    auto mirror = std::make_shared<AtspiMirror>(session_, app, reading_ == Reading::mirror);
    mirror->lastReadMs = now;
    mirrors[pid] = mirror;
    if (AXElementRef element = mirror->read(now))
        return presented(*session_, std::move(element), mirror->application());
    // Hung or gone: nothing, as a literal read would give.
    return liveElement(session_, nullptr, AtspiKind::application);
}

bool AtspiAccessibility::lastPassStalled()
{
    return session_->bound && session_->owner == std::this_thread::get_id() && session_->stalled;
}

AXElementRef AtspiAccessibility::literalApplication(qint32 pid)
{
    AXElementRef element = toolkitApplication(pid);
    AtspiAccessible *app = session_->usable() ? session_->findApplication(pid) : nullptr;
    if (!app)
        return element;
    element = presented(*session_, std::move(element), app);
    g_object_unref(app);
    return element;
}

AXElementRef AtspiAccessibility::toolkitApplication(qint32 pid)
{
    AtspiAccessible *app = nullptr;
    if (session_->usable()) {
        session_->beginPass();
        session_->drain();
        app = session_->findApplication(pid);
        // Nothing cached from an earlier pass may stand in for what the application shows now.
        if (app)
            atspi_accessible_clear_cache(app);
    }
    return liveElement(session_, app, AtspiKind::application);
}

std::optional<AtspiAccessibility::MirrorStats> AtspiAccessibility::mirrorStats(qint32 pid) const
{
    auto it = session_->mirrors.find(pid);
    if (it == session_->mirrors.end())
        return std::nullopt;
    const auto s = it->second->stats();
    return MirrorStats{s.nodes, s.bytes, s.fullReads, s.differences, s.refetched, s.fallback};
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
