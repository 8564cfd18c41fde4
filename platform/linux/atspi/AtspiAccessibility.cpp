// libatspi and GLib first (through AtspiSession.h): Qt's keyword macros must not reach their
// headers.
#include "platform/linux/atspi/AtspiSession.h"

#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiHypertext.h"
#include "platform/linux/atspi/AtspiRoles.h"
#include "platform/linux/atspi/AtspiStatus.h"

#include <QHash>
#include <QStringList>
#include <chrono>

namespace tavimor::real
{

using platform::AXElementList;
using platform::AXElementRef;
using platform::AXValue;

namespace
{

// A node claiming more children than this is cut short: no walk could visit them all anyway.
constexpr int kMaxChildren = 100000;
// Holds from the first successful usable() until setMessagingTimeout sets another. ended()
// measures against timeoutSeconds, a separate field, so both have to describe the same limit.
constexpr int kDefaultTimeoutMs = 2000;

// A null string becomes an empty one. The bytes are copied, so the result does not depend on the
// life of the argument.
QString fromUtf8(const glib::Owned<gchar> &text)
{
    return QString::fromUtf8(text ? text.get() : "");
}

} // namespace

AtspiAccessibility::Session::~Session()
{
    mirrors.reset();
    apps.clear();
    // libatspi keeps using the context until the process ends; it is not freed here.
}

// The gate before libatspi is used: it checks the thread, then sets the library up the first time
// a bus is found. A failure leaves ready false, so a later call starts over; after a success only
// the thread check remains.
bool AtspiAccessibility::Session::usable()
{
    if (!thread.check("the accessibility service"))
        return false;
    if (!ready) {
        // libatspi aborts the process when it has no bus to talk to, so look first and try
        // again later: the bus may come up when accessibility is switched on.
        if (!atspi_get_a11y_bus())
            return false;
        atspi_init();
        context = g_main_context_new();
        // Gives drain() a second context to switch to and back from.
        spare = g_main_context_new();
        atspi_set_main_context(context);
        // The limit is in milliseconds; the 0 allows applications that have just started no extra
        // time.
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
void AtspiAccessibility::Session::drain()
{
    // FALSE makes an iteration return at once when nothing is ready, which ends the loop. The
    // bound keeps a steady stream of events from holding the read here.
    for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {
    }
    // Both calls are needed: libatspi treats setting the context already in use as no change, and
    // would move nothing.
    atspi_set_main_context(spare);
    atspi_set_main_context(context);
}

namespace
{
// Taken from the steady clock, so that a change of the system time cannot look like a slow call in
// ended().
qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// Without the new start time, the idle time since the previous pass would count as one long call
// in ended() and mark this pass as stalled at once.
void AtspiAccessibility::Session::beginPass()
{
    stalled = false;
    lastCallNs = monotonicNs();
}

// Books one finished call and returns whether it succeeded. The time runs from the end of the
// previous call, so work between two calls counts too. Nine tenths of the timeout is enough for a
// stall: with timeoutSeconds at 2 the limit is 1.8 s, and a call that comes back after 1.9 s sets
// stalled even if it reported no error. The flag then stays set until beginPass(), and the readers
// in atspiread stop asking.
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

// A failed call gives an empty optional, which compares unequal to every pid, so findApplication
// needs no separate test for it.
std::optional<qint32> AtspiAccessibility::Session::pidOf(AtspiAccessible *app)
{
    GError *error = nullptr;
    const guint pid = atspi_accessible_get_process_id(app, &error);
    if (!counted(error))
        return std::nullopt;
    return qint32(pid);
}

// Tries the remembered object first, but asks it for its pid again, since the process may have
// gone in the meantime. A wrong answer or none drops the entry and leads to a scan of the
// desktop's children, which costs up to two calls for each application on the bus.
glib::Ref<AtspiAccessible> AtspiAccessibility::Session::findApplication(qint32 pid)
{
    if (auto it = apps.find(pid); it != apps.end()) {
        if (pidOf(it->second.get()) == pid)
            return glib::share(it->second.get());
        apps.erase(it);
    }
    glib::Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    // Counted by hand, as this call has no error to pass to counted().
    ++calls;
    if (!desktop)
        return nullptr;
    // One error variable serves the count and every turn of the loop. GLib expects it to be null
    // when a call begins, so counted() has to see it after each one.
    GError *error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    if (!counted(error))
        return nullptr;
    for (gint i = 0; i < count; ++i) {
        glib::Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
        // An application that fails to answer is passed over, so it does not hide those listed
        // after it.
        if (counted(error) && app && pidOf(app.get()) == pid) {
            // The map keeps a reference of its own beside the one that is returned.
            apps[pid] = glib::share(app.get());
            return app;
        }
    }
    return nullptr;
}

namespace atspiread
{

std::optional<AtspiRole> role(AtspiAccessibility::Session &s, AtspiAccessible *object)
{
    // As in the other readers here, a stalled pass makes no further call: each one to a hung
    // application could cost a whole timeout.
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
    const glib::Ref<AtspiStateSet> set(atspi_accessible_get_state_set(object));
    // ended() has to come first: it is false for a null set, which keeps the next test from being
    // reached with one. A defunct object gives no states, so children() leaves it out like a
    // hidden one.
    if (!s.ended(!set) || atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT))
        return std::nullopt;
    const auto has = [&set](AtspiStateType state) {
        return atspi_state_set_contains(set.get(), state) != FALSE;
    };
    // Filled by position, so the order here has to follow the members of AtspiStates.
    return AtspiStates{has(ATSPI_STATE_VISIBLE), has(ATSPI_STATE_EDITABLE), has(ATSPI_STATE_MULTI_LINE),
                       has(ATSPI_STATE_FOCUSED), has(ATSPI_STATE_FOCUSABLE)};
}

std::optional<AXRoles> roles(AtspiAccessibility::Session &s, AtspiAccessible *object, AtspiKind kind,
                             AtspiRole role, const std::optional<AtspiStates> &states)
{
    // A window's roles follow from its toolkit role alone, without a call. For the rest, facts are
    // collected first, and states or attributes that could not be read leave their defaults in
    // place instead of making the whole read fail.
    if (kind == AtspiKind::window)
        return windowRoles(role);
    AtspiFacts facts;
    facts.role = role;
    if (states) {
        facts.editable = states->editable;
        facts.multiLine = states->multiLine;
        facts.focusable = states->focusable;
    }
    // The attributes cost one more call, so they are fetched only for roles that cannot be settled
    // without them.
    if (roleNeedsAttributes(role) && !s.stalled) {
        GError *error = nullptr;
        const glib::Table attributes(atspi_accessible_get_attributes(object, &error));
        if (s.counted(error) && attributes) {
            GHashTableIter it;
            gpointer key, value;
            g_hash_table_iter_init(&it, attributes.get());
            while (g_hash_table_iter_next(&it, &key, &value))
                facts.attributes.insert(QString::fromUtf8(static_cast<const char *>(key)),
                                        QString::fromUtf8(static_cast<const char *>(value)));
        }
    }
    return axRoles(facts);
}

// An element without a name gives an empty string. An empty optional means that the pass is
// stalled or the call failed.
std::optional<QString> name(AtspiAccessibility::Session &s, AtspiAccessible *object)
{
    if (s.stalled)
        return std::nullopt;
    GError *error = nullptr;
    const glib::Owned<gchar> n(atspi_accessible_get_name(object, &error));
    if (!s.counted(error))
        return std::nullopt;
    return fromUtf8(n);
}

std::optional<QString> description(AtspiAccessibility::Session &s, AtspiAccessible *object)
{
    if (s.stalled)
        return std::nullopt;
    GError *error = nullptr;
    const glib::Owned<gchar> d(atspi_accessible_get_description(object, &error));
    if (!s.counted(error))
        return std::nullopt;
    return fromUtf8(d);
}

// Used because the role says it is a text field, whatever interfaces the element lists.
std::optional<QString> text(AtspiAccessibility::Session &s, AtspiAccessible *object)
{
    if (s.stalled)
        return std::nullopt;
    AtspiText *iface = ATSPI_TEXT(object);
    GError *error = nullptr;
    // A negative count is taken as a failure, while 0 goes on and gives an empty string, so an
    // empty field can be told from an unreadable one.
    const gint count = atspi_text_get_character_count(iface, &error);
    if (!s.counted(error) || count < 0)
        return std::nullopt;
    const glib::Owned<gchar> t(atspi_text_get_text(iface, 0, count, &error));
    if (!s.counted(error))
        return std::nullopt;
    return fromUtf8(t);
}

// Decides in value() how contents are read: these roles go through text() whatever the toolkit,
// the others only if holdsText() agrees.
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
    // Each failure here answers leaves, the model under which presented() returns the element as
    // it is. A failed call is not remembered, so the next element asks again.
    if (!app)
        return TextModel::leaves;
    if (!app->toolkit_name) {
        if (s.stalled)
            return TextModel::leaves;
        GError *error = nullptr;
        // The returned copy is freed at once; the call is made so that libatspi fills in
        // toolkit_name.
        glib::Owned<gchar>(atspi_accessible_get_toolkit_name(object, &error));
        if (!s.counted(error) || !app->toolkit_name)
            return TextModel::leaves;
    }
    return textModelOf(QString::fromUtf8(app->toolkit_name));
}

// Fields give their contents. Other elements give text only where their toolkit keeps it in the
// container, and a list item then loses its marker. If the marker cannot be read, the text is
// returned with it.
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
    // The end -1 asks for everything up to the end of the text, which saves the separate count
    // that text() makes.
    const glib::Owned<gchar> t(atspi_text_get_text(iface, 0, -1, &error));
    if (!s.counted(error))
        return std::nullopt;
    QString contents = fromUtf8(t);
    // A list item's text starts with its marker, which is no text of the page's.
    if (role == ATSPI_ROLE_LIST_ITEM && !contents.isEmpty() && !s.stalled) {
        gint start = 0, end = 0;
        // Asks for the run of equal attributes around the first character; FALSE leaves the
        // default attributes out.
        const glib::Table run(atspi_text_get_attribute_run(iface, 0, FALSE, &start, &end, &error));
        if (s.counted(error) && run) {
            const auto *generated =
                static_cast<const char *>(g_hash_table_lookup(run.get(), "auto-generated"));
            // Only a generated run that begins at offset 0 is taken for the marker, and end then
            // is its length in characters.
            if (generated && qstrcmp(generated, "true") == 0 && start == 0 && end > 0) {
                // Offsets count characters, not UTF-16 units.
                qsizetype units = 0;
                // Turns characters into UTF-16 units. For a marker with end 2, one character
                // outside the basic plane and a space, units goes from 0 to 2 to 3, and three
                // units are removed. The test against size() keeps at() within the text if end
                // lies beyond it.
                for (gint c = 0; c < end && units < contents.size(); ++c)
                    units += contents.at(units).isHighSurrogate() ? 2 : 1;
                contents.remove(0, units);
            }
        }
    }
    return contents;
}

} // namespace atspiread

namespace
{

using Session = AtspiAccessibility::Session;

// One element of a literal read. All elements share the session, and with it the call counts, the
// stall flag and the timeout. Roles and states are read once and kept for the element's life,
// while names, texts, children and positions are asked for on each read. With a null object every
// read gives nothing.
class AtspiElement final : public platform::AXElement
{
public:
    using Kind = AtspiKind;

    // `object` may be null (an application not found).
    AtspiElement(std::shared_ptr<Session> session, glib::Ref<AtspiAccessible> object, Kind kind)
        : session_(std::move(session)), owned_(std::move(object)), object_(owned_.get()), kind_(kind)
    {
    }

    AXValue attributeValue(const QString &attribute) override;
    bool setAttributeValue(const QString &attribute, bool value) override;
    void setMessagingTimeout(float seconds) override
    {
        if (session_->usable()) {
            // The timeout is libatspi's own and holds for the whole session, not for this element
            // alone. Both values change together because ended() judges slow calls by
            // timeoutSeconds; 1.5 becomes 1500 ms.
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
    // Has to stay declared ahead of object_, which is initialised from it.
    glib::Ref<AtspiAccessible> owned_;
    AtspiAccessible *object_; // owned_'s, for the calls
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
    // Set ahead of the read, so a failure is kept too and the element is not asked again. An
    // element that is not usable returns earlier and leaves the flag alone, so a later read can
    // still succeed.
    statesRead_ = true;
    states_ = atspiread::states(*session_, object_);
    return states_;
}

const std::optional<AXRoles> &AtspiElement::roles()
{
    if (rolesRead_ || !usable())
        return roles_;
    // Set first for the same reason as in states(): a role that could not be read is not asked for
    // twice.
    rolesRead_ = true;
    const auto r = atspiread::role(*session_, object_);
    if (!r)
        return roles_;
    role_ = r;
    // For a window atspiread::roles does not look at the states, so none are read for it here.
    roles_ = atspiread::roles(*session_, object_, kind_, *r, kind_ == Kind::window ? std::nullopt : states());
    return roles_;
}

// Each child costs a call for itself, one for its role if only windows are wanted, and one for its
// states. A failed count gives an empty list and a failed child is skipped. Once the pass is
// stalled states() gives nothing, so the list may be shorter than the real one.
AXElementList AtspiElement::children(bool windowsOnly)
{
    AXElementList list;
    GError *error = nullptr;
    const gint count = atspi_accessible_get_child_count(object_, &error);
    if (!session_->counted(error))
        return list;
    for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
        glib::Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object_, i, &error));
        if (!session_->counted(error) || !child)
            continue;
        if (windowsOnly) {
            GError *roleError = nullptr;
            const AtspiRole r = atspi_accessible_get_role(child.get(), &roleError);
            if (!session_->counted(roleError) || !isWindowRole(r))
                continue;
        }
        auto element = std::make_shared<AtspiElement>(session_, std::move(child),
                                                      windowsOnly ? Kind::window : Kind::node);
        // Hidden elements, and those whose state cannot be read, are not there.
        if (const auto &s = element->states(); s && s->visible)
            list.push_back(std::move(element));
    }
    return list;
}

std::optional<AtspiRect> AtspiElement::extents()
{
    GError *error = nullptr;
    const glib::Owned<AtspiRect> rect(
        atspi_component_get_extents(ATSPI_COMPONENT(object_), ATSPI_COORD_TYPE_SCREEN, &error));
    if (!session_->counted(error) || !rect)
        return std::nullopt;
    // Copied out, because libatspi's rectangle is freed when rect goes out of scope.
    return *rect;
}

// The address of a web page: Firefox names it "DocURL", Chromium "URI".
AXValue AtspiElement::documentURL()
{
    GError *error = nullptr;
    const glib::Table attributes(atspi_document_get_document_attributes(ATSPI_DOCUMENT(object_), &error));
    if (!session_->counted(error) || !attributes)
        return {};
    // An empty value counts as missing, so the search goes on from the first key to the second.
    for (const char *key : {"DocURL", "URI"}) {
        if (auto *v = static_cast<const char *>(g_hash_table_lookup(attributes.get(), key)); v && *v)
            return QString::fromUtf8(v);
    }
    return {};
}

// Chromium keeps an enabled tree asleep until a client asks the application or one of its
// windows for its attributes.
void AtspiElement::wake()
{
    GError *error = nullptr;
    // The answer is freed unread; asking is all that matters here.
    glib::Table(atspi_accessible_get_attributes(object_, &error));
    if (!session_->counted(error))
        return;
    const gint count = atspi_accessible_get_child_count(object_, &error);
    if (!session_->counted(error))
        return;
    for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
        const glib::Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object_, i, &error));
        if (!session_->counted(error) || !child)
            continue;
        const AtspiRole r = atspi_accessible_get_role(child.get(), &error);
        if (session_->counted(error) && isWindowRole(r)) {
            glib::Table(atspi_accessible_get_attributes(child.get(), &error));
            // The outcome changes nothing, but the error has to be taken before the next turn uses
            // the variable again.
            session_->counted(error);
        }
    }
}

// Maps an attribute name to the calls that answer it. An unknown name, an element that is not
// usable and a failed call all give the same empty value, so a caller cannot tell them apart.
AXValue AtspiElement::attributeValue(const QString &attribute)
{
    if (!usable())
        return {};
    if (attribute == QLatin1String("AXRole")) {
        // Needs no call, but is reached only with an object: an application that was not found has
        // no role at all.
        if (kind_ == Kind::application)
            return QStringLiteral("AXApplication");
        if (const auto &r = roles())
            return r->role;
        return {};
    }
    if (attribute == QLatin1String("AXSubrole")) {
        // An empty subrole is reported as no value and not as an empty string.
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
        // role_ can be dereferenced without a test, because roles() sets it before it fills
        // roles_.
        if (auto t = atspiread::value(*session_, object_, *role_, *r))
            return *t;
        return {};
    }
    if (attribute == QLatin1String("AXURL")) {
        if (const auto &r = roles(); r && r->role == QLatin1String("AXWebArea"))
            return documentURL();
        return {};
    }
    // Asked for on each read, unlike the states kept in states_.
    if (attribute == QLatin1String("AXShowing")) {
        // Whether it is on screen: false for the document of a background tab (Firefox).
        const glib::Ref<AtspiStateSet> set(atspi_accessible_get_state_set(object_));
        if (!session_->ended(!set))
            return {};
        return atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING) != FALSE;
    }
    if (attribute == QLatin1String("AXFocused")) {
        // Comes from the states read once, so a focus that moves later is not seen through this
        // element.
        if (const auto &s = states())
            return s->focused;
        return {};
    }
    if (attribute == QLatin1String("AXPosition")) {
        // Position and size each fetch the whole rectangle, so reading both costs two calls.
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

// Accepts two writes, both only with true: switching accessibility on through an application
// element, and moving the focus to an element. Everything else is refused with false.
bool AtspiElement::setAttributeValue(const QString &attribute, bool value)
{
    if (kind_ == Kind::application && attribute == QLatin1String("AXManualAccessibility")) {
        if (!value)
            return false;
        // Works even when the application is not on the bus yet: it will be at its next start.
        const bool enabled = a11ystatus::enable();
        if (usable())
            wake();
        // Reports the switch only; whether wake() reached the application does not show in it.
        return enabled;
    }
    if (attribute == QLatin1String("AXFocused") && value && usable()) {
        GError *error = nullptr;
        const gboolean ok = atspi_component_grab_focus(ATSPI_COMPONENT(object_), &error);
        // counted() stands first so that the call is booked even when the focus was refused.
        return session_->counted(error) && ok;
    }
    return false;
}

// Writes one line for the element, indented by two spaces a level, and then goes through its
// children depth first. The budget is shared by the whole walk and limits the number of lines,
// while the depth limits the recursion: level 60 is still listed, level 61 is not. Hidden elements
// are listed too, unlike in children().
void rawNode(Session &session, AtspiAccessible *object, int depth, QStringList &lines, int &budget)
{
    if (depth > 60 || budget <= 0)
        return;
    --budget;
    GError *error = nullptr;
    QString line(depth * 2, QLatin1Char(' '));
    line += fromUtf8(glib::Owned<gchar>(atspi_accessible_get_role_name(object, &error)));
    session.counted(error);
    const glib::Owned<gchar> n(atspi_accessible_get_name(object, &error));
    // A line break in a name becomes a visible return sign, so that each element stays on one
    // line.
    if (session.counted(error) && n && *n)
        line += QStringLiteral(" name=\"%1\"").arg(fromUtf8(n).replace('\n', QChar(0x23CE)));
    if (const glib::Ref<AtspiStateSet> set(atspi_accessible_get_state_set(object)); set) {
        ++session.calls;
        line +=
            atspi_state_set_contains(set.get(), ATSPI_STATE_VISIBLE) ? QStringLiteral(" visible") : QString();
        line +=
            atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING) ? QStringLiteral(" showing") : QString();
    }
    if (const glib::Table attributes(atspi_accessible_get_attributes(object, &error)); attributes) {
        for (const char *key : {"tag", "xml-roles", "haspopup"}) {
            if (auto *v = static_cast<const char *>(g_hash_table_lookup(attributes.get(), key)))
                line += QStringLiteral(" %1=%2").arg(QLatin1String(key), QString::fromUtf8(v));
        }
    }
    session.counted(error);
    lines << line;
    const gint count = atspi_accessible_get_child_count(object, &error);
    // The element's own line has been added by now, so a failed count loses only what is below it.
    if (!session.counted(error))
        return;
    for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
        const glib::Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, &error));
        if (session.counted(error) && child)
            rawNode(session, child.get(), depth + 1, lines, budget);
    }
}

} // namespace

// AtspiElement is local to this file, so code elsewhere makes one through here. A null object is
// allowed and gives an element that answers nothing.
AXElementRef liveElement(std::shared_ptr<AtspiAccessibility::Session> session,
                         glib::Ref<AtspiAccessible> object, AtspiKind kind)
{
    return std::make_shared<AtspiElement>(std::move(session), std::move(object), kind);
}

namespace
{
// The application element as the reading logic expects it: a hypertext toolkit's text presented
// as text elements (AtspiHypertext).
AXElementRef presented(AtspiAccessibility::Session &session, AXElementRef element, AtspiAccessible *app)
{
    if (atspiread::textModel(session, app) == TextModel::hypertext)
        return presentHypertext(std::move(element));
    // Also the way taken when the toolkit's name could not be read, since textModel() then answers
    // leaves.
    return element;
}
} // namespace

AtspiAccessibility::AtspiAccessibility(Reading reading)
    : session_(std::make_shared<Session>()), reading_(reading)
{
}

AtspiAccessibility::~AtspiAccessibility() = default;

// A literal reader asks the application itself through libatspi; the other readings are answered
// by the session's mirror set. In each case a pid that cannot be found still leads to an element
// to read from, so a caller needs no special path for it.
AXElementRef AtspiAccessibility::application(qint32 pid)
{
    if (reading_ == Reading::literal)
        return literalApplication(pid);
    if (session_->thread.check("the accessibility service")) {
        if (AXElementRef element = session_->mirrorSet(reading_ == Reading::mirror).application(pid))
            return element;
    }
    // Gone, hung or not on the bus: nothing, as a literal read would give.
    return nothingElement();
}

platform::Accessibility::Link AtspiAccessibility::link()
{
    // A literal reader uses no mirror set for its reads, so it gives a default Link.
    if (reading_ == Reading::literal || !session_->thread.check("the accessibility service"))
        return {};
    return session_->mirrorSet(reading_ == Reading::mirror).link();
}

void AtspiAccessibility::setCollection(bool offered)
{
    if (session_->thread.check("the accessibility service"))
        session_->mirrorSet(reading_ == Reading::mirror).setCollection(offered);
}

bool AtspiAccessibility::lastPassStalled()
{
    // Only compares threads. check() would bind the calling thread if none were bound, and would
    // stop a checked build for a mere question from elsewhere.
    if (!session_->thread.onOwnThread())
        return false;
    if (reading_ == Reading::literal)
        return session_->stalled;
    // Without a mirror set no mirrored pass has run yet, so none can have stalled.
    return session_->mirrors && session_->mirrors->lastPassStalled();
}

AXElementRef AtspiAccessibility::literalApplication(qint32 pid)
{
    // Has to come first: it begins the pass, handles waiting events and stores the application in
    // apps, so the lookup on the next line normally costs a single pid check.
    AXElementRef element = toolkitApplication(pid);
    const glib::Ref<AtspiAccessible> app = session_->usable() ? session_->findApplication(pid) : nullptr;
    if (!app)
        return element;
    return presented(*session_, std::move(element), app.get());
}

AXElementRef AtspiAccessibility::toolkitApplication(qint32 pid)
{
    glib::Ref<AtspiAccessible> app;
    if (session_->usable()) {
        session_->beginPass();
        // Comes ahead of the lookup, so that an application that has just registered can be found.
        session_->drain();
        app = session_->findApplication(pid);
        // Nothing cached from an earlier pass may stand in for what the application shows now.
        if (app)
            atspi_accessible_clear_cache(app.get());
    }
    // Without an application the element is made around a null object, and its reads give nothing.
    return liveElement(session_, std::move(app), AtspiKind::application);
}

std::optional<AtspiAccessibility::MirrorStats> AtspiAccessibility::mirrorStats(qint32 pid) const
{
    // Statistics do not create the mirror set; before its first use there are simply none.
    if (!session_->mirrors || !session_->thread.check("the accessibility service"))
        return std::nullopt;
    const auto s = session_->mirrors->stats(pid);
    if (!s)
        return std::nullopt;
    // Filled by position, so the order has to follow the members of MirrorStats.
    return MirrorStats{s->nodes,     s->bytes,  s->fullReads, s->verifications,  s->differences,
                       s->refetched, s->listed, s->fallback,  s->lastFullReadMs, s->lastFullReadBulk};
}

bool AtspiAccessibility::verifyMirror(qint32 pid)
{
    // False can mean that there are no mirrors yet, that the thread is the wrong one, or that
    // verify() itself said so.
    return session_->mirrors && session_->thread.check("the accessibility service") &&
           session_->mirrors->verify(pid);
}

quint64 AtspiAccessibility::calls() const
{
    // The mirrors keep a count of their own, so the sum covers both ways of reading.
    return session_->calls + (session_->mirrors ? session_->mirrors->calls() : 0);
}

std::vector<AtspiAccessibility::RunningApp> AtspiAccessibility::runningApplications()
{
    std::vector<RunningApp> apps;
    if (!session_->thread.check("the accessibility service"))
        return apps;
    // The list comes from the mirror set for a literal reader too.
    for (const auto &app : session_->mirrorSet(reading_ == Reading::mirror).runningApplications())
        apps.push_back({app.name, app.pid});
    return apps;
}

// Shows the toolkit's own tree, with neither the mapping to AX roles nor the hypertext
// presentation applied. The result is empty when the service is not usable or the application is
// not found.
QString AtspiAccessibility::rawTree(qint32 pid)
{
    if (!session_->usable())
        return {};
    session_->drain();
    const glib::Ref<AtspiAccessible> app = session_->findApplication(pid);
    if (!app)
        return {};
    // Makes the dump show the application's present state instead of what libatspi remembered from
    // earlier reads.
    atspi_accessible_clear_cache(app.get());
    QStringList lines;
    // Shared by all levels of the walk. A larger tree is cut off without a mark: one of 25000
    // elements gives at most 20000 lines.
    int budget = 20000;
    rawNode(*session_, app.get(), 0, lines, budget);
    return lines.join(QLatin1Char('\n'));
}

} // namespace tavimor::real
