#include "platform/linux/atspi/AtspiWireSource.h"

#include "platform/linux/ThreadCheck.h"
#include "platform/linux/atspi/AtspiStatus.h"

#include <QStringList>
#include <atspi/atspi-constants.h>
#include <chrono>
#include <dbus/dbus.h>
#include <map>

namespace tavimor::real
{

using platform::AXElementList;
using platform::AXElementRef;
using platform::AXValue;

namespace
{

constexpr const char *kAccessible = "org.a11y.atspi.Accessible";
constexpr const char *kProperties = "org.freedesktop.DBus.Properties";
constexpr const char *kText = "org.a11y.atspi.Text";
// A node claiming more children than this is cut short, as by a literal read.
constexpr int kMaxChildren = 100000;

using Ref = std::pair<QByteArray, QByteArray>;

// The calls of one batch, to the application and (rarely) to elements of other applications
// it embeds, each destination pipelined.
class Batch
{
public:
    Batch(AtspiWire &wire, const QByteArray &home) : wire_(wire), home_(home) {}

    DBusMessage *method(const Ref &ref, const char *interface, const char *member)
    {
        return calls(ref.first).method(ref.second, interface, member);
    }
    void add(const Ref &ref, DBusMessage *call, AtspiCalls::Done done)
    {
        calls(ref.first).add(call, std::move(done));
    }
    // A property of the Accessible interface, or of another.
    void property(const Ref &ref, const char *interface, const char *name, AtspiCalls::Done done)
    {
        DBusMessage *call = method(ref, kProperties, "Get");
        if (call)
            wire::appendStrings(call, {interface, name});
        add(ref, call, std::move(done));
    }
    // False when the application stopped answering.
    bool run()
    {
        bool ok = true;
        for (bool again = true; again;) {
            again = false;
            for (auto &[bus, calls] : calls_) {
                if (!calls->run()) {
                    ok = false;
                    stalled_ = stalled_ || calls->stalled();
                }
            }
            // Handlers may have queued calls to a destination already run.
            for (auto &[bus, calls] : calls_)
                again = again || calls->pending();
        }
        return ok;
    }
    bool stalled() const { return stalled_; }

private:
    AtspiCalls &calls(const QByteArray &bus)
    {
        auto &c = calls_[bus.isEmpty() ? home_ : bus];
        if (!c)
            c = std::make_unique<AtspiCalls>(wire_, bus.isEmpty() ? home_ : bus);
        return *c;
    }

    AtspiWire &wire_;
    QByteArray home_;
    std::map<QByteArray, std::unique_ptr<AtspiCalls>> calls_;
    bool stalled_ = false;
};

std::optional<AtspiStates> statesFrom(const std::optional<quint64> &mask)
{
    const auto has = [&](AtspiStateType s) { return (*mask >> int(s)) & 1u; };
    if (!mask || has(ATSPI_STATE_DEFUNCT))
        return std::nullopt;
    return AtspiStates{bool(has(ATSPI_STATE_VISIBLE)), bool(has(ATSPI_STATE_EDITABLE)),
                       bool(has(ATSPI_STATE_MULTI_LINE)), bool(has(ATSPI_STATE_FOCUSED)),
                       bool(has(ATSPI_STATE_FOCUSABLE))};
}

// Whether the role's value is the Text interface's contents.
bool isField(const QString &axRole)
{
    return axRole == QLatin1String("AXTextArea") || axRole == QLatin1String("AXTextField") ||
           axRole == QLatin1String("AXSecureTextField") || axRole == QLatin1String("AXComboBox");
}

// The roles the role table maps to something other than a plain group, in any state or with
// any attributes, besides static text (told apart by a query of its own).
const std::vector<int> &tableRoles()
{
    static const std::vector<int> roles = [] {
        std::vector<int> found;
        const AXRoles plain{QStringLiteral("AXGroup"), {}};
        for (int r = 0; r < int(ATSPI_ROLE_LAST_DEFINED); ++r) {
            const auto role = AtspiRole(r);
            if (role == ATSPI_ROLE_STATIC)
                continue;
            bool mapped = roleNeedsAttributes(role);
            for (const bool editable : {false, true}) {
                for (const bool multiLine : {false, true}) {
                    AtspiFacts facts;
                    facts.role = role;
                    facts.editable = editable;
                    facts.multiLine = multiLine;
                    mapped = mapped || axRoles(facts) != plain;
                }
            }
            if (mapped)
                found.push_back(r);
        }
        return found;
    }();
    return roles;
}

// Tags of the inline elements a page may hold, as Chromium gives them on static elements: a static
// element with one of them is read for its attributes, even without children (a list marker).
// One match-rule value: alternatives separated by ':', a ':' inside one written "\:".
const std::vector<std::pair<const char *, const char *>> &inlineTags()
{
    static const QByteArray value = [] {
        QByteArrayList tags;
        for (const char *tag :
             {"::marker", "::before", "::after", "a",     "abbr", "b",     "bdi",   "bdo",    "big",
              "br",       "cite",     "code",    "data",  "del",  "dfn",   "em",    "font",   "i",
              "img",      "ins",      "kbd",     "label", "mark", "meter", "nobr",  "output", "progress",
              "q",        "rp",       "rt",      "ruby",  "s",    "samp",  "small", "span",   "strike",
              "strong",   "sub",      "sup",     "time",  "tt",   "u",     "var",   "wbr"})
            tags << QByteArray(tag).replace(":", "\\:");
        return tags.join(':');
    }();
    static const std::vector<std::pair<const char *, const char *>> tags{{"tag", value.constData()}};
    return tags;
}

std::optional<AXRoles> rolesOf(AtspiKind kind, const std::optional<AtspiRole> &role,
                               const std::optional<AtspiStates> &states,
                               const std::optional<QHash<QString, QString>> &attributes)
{
    if (!role)
        return std::nullopt;
    if (kind == AtspiKind::window)
        return windowRoles(*role);
    AtspiFacts facts;
    facts.role = *role;
    if (states) {
        facts.editable = states->editable;
        facts.multiLine = states->multiLine;
        facts.focusable = states->focusable;
    }
    if (attributes)
        facts.attributes = *attributes;
    return axRoles(facts);
}

// What one element's calls have answered so far.
struct Answers {
    std::optional<AtspiRole> role;
    std::optional<quint64> mask;
    std::optional<QHash<QString, QString>> attributes;
    std::optional<QString> name, description, text;
    std::optional<wire::AttributeRun> firstRun; // of a hypertext list item's text
    bool descriptionRead = false;
    std::optional<Ref> parent;
    std::optional<int> childCount;
};

// What a bulk read told of an element: its role class and whether it is a tagged static element.
struct Hint {
    bool known = false;
    bool staticText = false;
    bool tableRole = false;
    bool tagged = false;
};

// Queues the calls for an element's facts; `answers` must outlive the batch's run.
void askFacts(Batch &batch, const Ref &ref, AtspiKind kind, bool place, bool statesKnown, Hint hint,
              Answers &answers)
{
    // Name, description, parent and child count in one call.
    batch.add(
        ref,
        [&] {
            DBusMessage *call = batch.method(ref, kProperties, "GetAll");
            if (call)
                wire::appendStrings(call, {kAccessible});
            return call;
        }(),
        [&batch, ref, place, hint, &answers](DBusMessage *reply) {
            if (auto p = wire::accessibleProperties(reply); p && p->name) {
                answers.name = p->name;
                answers.description = p->description;
                answers.descriptionRead = p->description.has_value();
                answers.parent = p->parent;
                answers.childCount = p->childCount;
                // A static element with children is an inline element: its tag tells which.
                if (hint.known && hint.staticText && !hint.tagged && p->childCount.value_or(0) > 0)
                    batch.add(ref, batch.method(ref, kAccessible, "GetAttributes"),
                              [&answers](DBusMessage *a) { answers.attributes = wire::attributes(a); });
                return;
            }
            if (!reply)
                return;
            // Toolkits without GetAll answer the properties one by one.
            batch.property(ref, kAccessible, "Name",
                           [&answers](DBusMessage *r) { answers.name = wire::stringProperty(r); });
            batch.property(ref, kAccessible, "Description", [&answers](DBusMessage *r) {
                answers.description = wire::stringProperty(r);
                answers.descriptionRead = true;
            });
            if (place)
                batch.property(ref, kAccessible, "ChildCount",
                               [&answers](DBusMessage *r) { answers.childCount = wire::intProperty(r); });
        });
    if (kind == AtspiKind::application)
        return;
    if (hint.known && kind == AtspiKind::node && !hint.tableRole && (statesKnown || hint.staticText)) {
        // Static text, or a role the table treats as a plain group: no call for the role. A run of
        // text has no tag; a static element with one is asked for it. An element whose states are
        // not known yet may be editable, and an editable section is a field: its role is asked.
        answers.role = hint.staticText ? ATSPI_ROLE_STATIC : ATSPI_ROLE_UNKNOWN;
        if (hint.staticText && hint.tagged)
            batch.add(ref, batch.method(ref, kAccessible, "GetAttributes"),
                      [&answers](DBusMessage *a) { answers.attributes = wire::attributes(a); });
    } else {
        batch.add(ref, batch.method(ref, kAccessible, "GetRole"),
                  [&batch, ref, kind, &answers](DBusMessage *reply) {
                      const auto r = wire::uint32(reply);
                      if (!r)
                          return;
                      answers.role = AtspiRole(*r);
                      // The role table looks at object attributes for some roles only; reading them costs a
                      // call.
                      if (kind == AtspiKind::node && roleNeedsAttributes(*answers.role))
                          batch.add(ref, batch.method(ref, kAccessible, "GetAttributes"),
                                    [&answers](DBusMessage *a) { answers.attributes = wire::attributes(a); });
                  });
    }
    if (!statesKnown)
        batch.add(ref, batch.method(ref, kAccessible, "GetState"),
                  [&answers](DBusMessage *reply) { answers.mask = wire::stateMask(reply); });
}

// An input field's contents, through its Text interface (asked because the role says it is one,
// whatever interfaces the element lists).
void askText(Batch &batch, const Ref &ref, Answers &answers)
{
    batch.property(ref, "org.a11y.atspi.Text", "CharacterCount", [&batch, ref, &answers](DBusMessage *reply) {
        const auto count = wire::intProperty(reply);
        if (!count || *count < 0)
            return;
        DBusMessage *call = batch.method(ref, "org.a11y.atspi.Text", "GetText");
        if (call) {
            wire::appendInt32(call, 0);
            wire::appendInt32(call, *count);
        }
        batch.add(ref, call, [&answers](DBusMessage *r) { answers.text = wire::string(r); });
    });
}

// What an element's Text interface holds that the reading logic must see: an input field's
// contents, a hypertext container's text (see TextModel). Nothing is asked for other elements.
void askValue(Batch &batch, const Ref &ref, TextModel model, const std::optional<AtspiRole> &role,
              const AXRoles &roles, Answers &answers)
{
    if (isField(roles.role)) {
        askText(batch, ref, answers);
        return;
    }
    if (!holdsText(model, roles))
        return;
    // Gecko: the container's text, U+FFFC where its children sit; one call for all of it.
    DBusMessage *call = batch.method(ref, kText, "GetText");
    if (call) {
        wire::appendInt32(call, 0);
        wire::appendInt32(call, -1);
    }
    batch.add(ref, call, [&answers](DBusMessage *r) { answers.text = wire::string(r); });
    // A list item's text starts with its marker, which is no text of the page's.
    if (role == ATSPI_ROLE_LIST_ITEM) {
        DBusMessage *run = batch.method(ref, kText, "GetAttributeRun");
        if (run) {
            wire::appendInt32(run, 0);
            dbus_bool_t defaults = FALSE;
            dbus_message_append_args(run, DBUS_TYPE_BOOLEAN, &defaults, DBUS_TYPE_INVALID);
        }
        batch.add(ref, run, [&answers](DBusMessage *r) { answers.firstRun = wire::attributeRun(r); });
    }
}

// The value askValue's answers give: a list item's marker left out.
std::optional<QString> valueOf(const Answers &answers)
{
    if (!answers.text || !answers.firstRun || answers.text->isEmpty())
        return answers.text;
    const wire::AttributeRun &run = *answers.firstRun;
    if (run.attributes.value(QStringLiteral("auto-generated")) != QLatin1String("true") || run.start != 0 ||
        run.end <= 0)
        return answers.text;
    QString contents = *answers.text;
    // Offsets count characters, not UTF-16 units.
    qsizetype units = 0;
    for (int c = 0; c < run.end && units < contents.size(); ++c)
        units += contents.at(units).isHighSurrogate() ? 2 : 1;
    contents.remove(0, units);
    return contents;
}

} // namespace

AtspiWireSource::AtspiWireSource(std::shared_ptr<AtspiWire> wire, QByteArray bus)
    : wire_(std::move(wire)), bus_(std::move(bus))
{
}

MirrorKey AtspiWireSource::key(const QByteArray &bus, const QByteArray &path) const
{
    if (bus == bus_)
        return path;
    return bus + '|' + path;
}

std::pair<QByteArray, QByteArray> AtspiWireSource::reference(const MirrorKey &key) const
{
    const qsizetype bar = key.indexOf('|');
    if (bar < 0)
        return {bus_, key};
    return {key.left(bar), key.mid(bar + 1)};
}

void AtspiWireSource::readFacts(std::vector<FactsRequest> &requests)
{
    if (stalled_ || requests.empty())
        return;
    const TextModel model = textModel();
    if (stalled_)
        return;
    std::vector<Answers> answers(requests.size());
    Batch batch(*wire_, bus_);
    for (size_t i = 0; i < requests.size(); ++i) {
        const FactsRequest &r = requests[i];
        Hint hint;
        // A hypertext container's value depends on its exact role (a list item's marker).
        if (auto it = told_.constFind(r.key); model == TextModel::leaves && it != told_.cend())
            hint = {true, it->kind == Told::staticText, it->kind == Told::tableRole, it->tagged};
        askFacts(batch, reference(r.key), r.kind, r.place, r.knownStates.has_value(), hint, answers[i]);
    }
    stalled_ = !batch.run() && batch.stalled();
    if (stalled_)
        return;
    std::vector<size_t> texts;
    for (size_t i = 0; i < requests.size(); ++i) {
        FactsRequest &r = requests[i];
        Answers &a = answers[i];
        MirrorFacts f;
        f.role = a.role;
        f.states = r.knownStates ? r.knownStates : statesFrom(a.mask);
        f.roles = r.kind == AtspiKind::application
                      ? nullptr
                      : internRoles(rolesOf(r.kind, a.role, f.states, a.attributes));
        f.name = a.name;
        f.descriptionRead = a.descriptionRead;
        f.description = a.description;
        if (a.parent)
            f.parent = key(a.parent->first, a.parent->second);
        f.childCount = a.childCount;
        r.facts = std::move(f);
        if (r.facts->roles && holdsText(model, *r.facts->roles))
            texts.push_back(i);
    }
    if (texts.empty())
        return;
    Batch values(*wire_, bus_);
    for (size_t i : texts)
        askValue(values, reference(requests[i].key), model, requests[i].facts->role,
                 *requests[i].facts->roles, answers[i]);
    stalled_ = !values.run() && values.stalled();
    for (size_t i : texts)
        requests[i].facts->text = valueOf(answers[i]);
}

TextModel AtspiWireSource::textModel()
{
    if (model_ || stalled_)
        return model_.value_or(TextModel::leaves);
    Batch batch(*wire_, bus_);
    std::optional<QString> toolkit;
    batch.property({bus_, QByteArrayLiteral("/org/a11y/atspi/accessible/root")}, "org.a11y.atspi.Application",
                   "ToolkitName", [&toolkit](DBusMessage *reply) { toolkit = wire::stringProperty(reply); });
    stalled_ = !batch.run() && batch.stalled();
    if (toolkit)
        model_ = textModelOf(*toolkit);
    return model_.value_or(TextModel::leaves);
}

void AtspiWireSource::readChildren(std::vector<ChildrenRequest> &requests)
{
    if (stalled_ || requests.empty())
        return;
    Batch batch(*wire_, bus_);
    // Children by index, for toolkits without GetChildren (or too many children for it).
    struct ByIndex {
        std::vector<std::optional<MirrorKey>> children;
        bool used = false;    // GetChildren was refused
        bool counted = false; // and the child count read instead
    };
    std::vector<ByIndex> byIndex(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        const Ref ref = reference(requests[i].key);
        batch.add(ref, batch.method(ref, kAccessible, "GetChildren"),
                  [this, &batch, &requests, &byIndex, i, ref](DBusMessage *reply) {
                      if (auto refs = wire::references(reply)) {
                          std::vector<MirrorKey> keys;
                          keys.reserve(std::min(refs->size(), size_t(kMaxChildren)));
                          for (const auto &[name, path] : *refs) {
                              if (keys.size() >= size_t(kMaxChildren))
                                  break;
                              keys.push_back(key(name, path));
                          }
                          requests[i].children = std::move(keys);
                          return;
                      }
                      if (!reply)
                          return;
                      byIndex[i].used = true;
                      batch.property(
                          ref, kAccessible, "ChildCount", [this, &batch, &byIndex, i, ref](DBusMessage *r) {
                              const auto count = wire::intProperty(r);
                              if (!count)
                                  return;
                              byIndex[i].counted = true;
                              const int n = std::min(std::max(*count, 0), kMaxChildren);
                              byIndex[i].children.resize(size_t(n));
                              for (int c = 0; c < n; ++c) {
                                  DBusMessage *call = batch.method(ref, kAccessible, "GetChildAtIndex");
                                  if (call)
                                      wire::appendInt32(call, c);
                                  batch.add(ref, call, [this, &byIndex, i, c](DBusMessage *a) {
                                      if (auto child = wire::reference(a);
                                          child && child->second != "/org/a11y/atspi/null")
                                          byIndex[i].children[size_t(c)] = key(child->first, child->second);
                                  });
                              }
                          });
                  });
    }
    stalled_ = !batch.run() && batch.stalled();
    if (stalled_)
        return;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!byIndex[i].used || !byIndex[i].counted)
            continue;
        // A child that could not be read is skipped, as a literal walk skips it.
        std::vector<MirrorKey> keys;
        for (auto &child : byIndex[i].children) {
            if (child)
                keys.push_back(std::move(*child));
        }
        requests[i].children = std::move(keys);
    }
}

void AtspiWireSource::readCounts(std::vector<CountRequest> &requests)
{
    if (stalled_ || requests.empty())
        return;
    Batch batch(*wire_, bus_);
    for (auto &r : requests)
        batch.property(reference(r.key), kAccessible, "ChildCount",
                       [&r](DBusMessage *reply) { r.count = wire::intProperty(reply); });
    stalled_ = !batch.run() && batch.stalled();
}

void AtspiWireSource::readParents(std::vector<ParentRequest> &requests)
{
    if (stalled_ || requests.empty())
        return;
    Batch batch(*wire_, bus_);
    for (auto &r : requests) {
        DBusMessage *call = batch.method(reference(r.key), kProperties, "Get");
        if (call)
            wire::appendStrings(call, {kAccessible, "Parent"});
        batch.add(reference(r.key), call, [this, &r](DBusMessage *reply) {
            DBusMessageIter it, inner;
            if (wire::isError(reply) || !dbus_message_iter_init(reply, &it) ||
                dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
                return;
            dbus_message_iter_recurse(&it, &inner);
            if (auto parent = wire::referenceIn(inner))
                r.parent = key(parent->first, parent->second);
        });
    }
    stalled_ = !batch.run() && batch.stalled();
}

void AtspiWireSource::readSubtrees(std::vector<SubtreeRequest> &requests, int limit)
{
    if (stalled_ || !collection_ || requests.empty())
        return;
    // What earlier subtrees told was read with their facts.
    told_.clear();
    Batch batch(*wire_, bus_);
    // Per subtree: all its elements, then those with static text's role, with another role the
    // role table names, and static elements with a tag, each in document order.
    struct Sets {
        std::optional<std::vector<MirrorKey>> statics, others, tagged;
    };
    std::vector<Sets> sets(requests.size());
    const auto ask = [&](const Ref &ref, const std::vector<int> &roles,
                         const std::vector<std::pair<const char *, const char *>> &attributes,
                         AtspiCalls::Done done) {
        DBusMessage *call = batch.method(ref, "org.a11y.atspi.Collection", "GetMatches");
        if (call) {
            wire::appendMatchRule(call, {}, ATSPI_Collection_MATCH_ALL, roles, attributes);
            wire::appendUint32(call, ATSPI_Collection_SORT_ORDER_CANONICAL);
            wire::appendInt32(call, limit);
            dbus_bool_t traverse = TRUE;
            dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &traverse, DBUS_TYPE_INVALID);
        }
        batch.add(ref, call, std::move(done));
    };
    const auto keysOf = [this](DBusMessage *reply,
                               const MirrorKey &root) -> std::optional<std::vector<MirrorKey>> {
        auto refs = wire::references(reply);
        if (!refs)
            return std::nullopt;
        std::vector<MirrorKey> keys;
        keys.reserve(refs->size());
        for (const auto &[name, path] : *refs) {
            MirrorKey k = key(name, path);
            if (k != root)
                keys.push_back(std::move(k));
        }
        return keys;
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        SubtreeRequest &r = requests[i];
        const Ref ref = reference(r.root);
        ask(ref, {}, {}, [this, &r, keysOf](DBusMessage *reply) {
            if (wire::unsupported(reply))
                collection_ = false;
            else
                r.elements = keysOf(reply, r.root);
        });
        ask(ref, {ATSPI_ROLE_STATIC}, {},
            [&sets, &r, i, keysOf](DBusMessage *reply) { sets[i].statics = keysOf(reply, r.root); });
        ask(ref, tableRoles(), {},
            [&sets, &r, i, keysOf](DBusMessage *reply) { sets[i].others = keysOf(reply, r.root); });
        ask(ref, {ATSPI_ROLE_STATIC}, inlineTags(),
            [&sets, &r, i, keysOf](DBusMessage *reply) { sets[i].tagged = keysOf(reply, r.root); });
    }
    stalled_ = !batch.run() && batch.stalled();
    if (!collection_) {
        for (auto &r : requests)
            r.elements.reset();
        return;
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto &all = requests[i].elements;
        const Sets &s = sets[i];
        // Only complete subtrees, and only when every query answered.
        if (!all || qsizetype(all->size()) >= limit || !s.statics || !s.others || !s.tagged)
            continue;
        for (const MirrorKey &k : *all)
            told_.insert(k, Told{});
        for (const MirrorKey &k : *s.others)
            told_[k].kind = Told::tableRole;
        for (const MirrorKey &k : *s.statics)
            told_[k].kind = Told::staticText;
        for (const MirrorKey &k : *s.tagged)
            told_[k].tagged = true;
    }
}

std::optional<MirrorSource::StateHints> AtspiWireSource::stateHints(const MirrorKey &root)
{
    if (stalled_ || !collection_)
        return std::nullopt;
    Batch batch(*wire_, bus_);
    const Ref ref = reference(root);
    std::optional<std::vector<Ref>> hidden, special;
    const auto ask = [&](std::initializer_list<int> states, int match,
                         std::optional<std::vector<Ref>> &into) {
        DBusMessage *call = batch.method(ref, "org.a11y.atspi.Collection", "GetMatches");
        if (call) {
            wire::appendMatchRule(call, states, match);
            wire::appendUint32(call, ATSPI_Collection_SORT_ORDER_CANONICAL);
            wire::appendInt32(call, 0);
            dbus_bool_t traverse = TRUE;
            dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &traverse, DBUS_TYPE_INVALID);
        }
        batch.add(ref, call, [&into](DBusMessage *reply) { into = wire::references(reply); });
    };
    ask({ATSPI_STATE_VISIBLE}, ATSPI_Collection_MATCH_NONE, hidden);
    ask({ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE}, ATSPI_Collection_MATCH_ANY, special);
    stalled_ = !batch.run() && batch.stalled();
    if (!hidden || !special)
        return std::nullopt;
    StateHints hints;
    for (const auto &[name, path] : *hidden)
        hints.hidden.insert(key(name, path));
    for (const auto &[name, path] : *special)
        hints.special.insert(key(name, path));
    return hints;
}

std::optional<QString> AtspiWireSource::description(const MirrorKey &k)
{
    if (stalled_)
        return std::nullopt;
    Batch batch(*wire_, bus_);
    std::optional<QString> d;
    batch.property(reference(k), kAccessible, "Description",
                   [&d](DBusMessage *reply) { d = wire::stringProperty(reply); });
    stalled_ = !batch.run() && batch.stalled();
    return d;
}

AXElementRef AtspiWireSource::live(const MirrorKey &k, AtspiKind kind)
{
    const auto [bus, path] = reference(k);
    return wireElement(wire_, bus, path, kind, textModel());
}

quint64 AtspiWireSource::eventsSeen()
{
    wire_->pump();
    return wire_->eventsReceived();
}

qint64 AtspiWireSource::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace
{

class WireElement final : public platform::AXElement
{
public:
    WireElement(std::shared_ptr<AtspiWire> wire, QByteArray bus, QByteArray path, AtspiKind kind,
                TextModel model)
        : wire_(std::move(wire)), ref_(std::move(bus), std::move(path)), kind_(kind), model_(model)
    {
    }

    AXValue attributeValue(const QString &attribute) override;
    bool setAttributeValue(const QString &attribute, bool value) override;
    void setMessagingTimeout(float seconds) override
    {
        if (usable())
            wire_->timeoutMs = int(seconds * 1000);
    }

    // Known already, from the list the element came in.
    void setStates(std::optional<AtspiStates> states, std::optional<AtspiRole> role)
    {
        states_ = states;
        statesRead_ = true;
        if (role) {
            role_ = role;
            roleRead_ = true;
        }
    }

private:
    bool usable() const
    {
        return wire_->thread.check("the accessibility bus connection") && wire_->connected();
    }
    AXValue titleAttribute();
    AXValue valueAttribute();
    AXValue showingAttribute();
    // One call; its answer handed to `take`. False when none came.
    bool ask(const char *interface, const char *member, const std::function<void(DBusMessage *)> &args,
             const std::function<void(DBusMessage *)> &take)
    {
        if (!usable())
            return false;
        Batch batch(*wire_, ref_.first);
        DBusMessage *call = batch.method(ref_, interface, member);
        if (call && args)
            args(call);
        batch.add(ref_, call, take);
        return batch.run();
    }
    const std::optional<AtspiStates> &states()
    {
        if (!statesRead_) {
            statesRead_ = true;
            ask(kAccessible, "GetState", nullptr,
                [this](DBusMessage *r) { states_ = statesFrom(wire::stateMask(r)); });
        }
        return states_;
    }
    const std::optional<AXRoles> &roles()
    {
        if (rolesRead_)
            return roles_;
        rolesRead_ = true;
        if (!roleRead_) {
            roleRead_ = true;
            ask(kAccessible, "GetRole", nullptr, [this](DBusMessage *r) {
                if (auto v = wire::uint32(r))
                    role_ = AtspiRole(*v);
            });
        }
        if (!role_)
            return roles_;
        std::optional<QHash<QString, QString>> attributes;
        if (kind_ == AtspiKind::node && roleNeedsAttributes(*role_))
            ask(kAccessible, "GetAttributes", nullptr,
                [&](DBusMessage *r) { attributes = wire::attributes(r); });
        roles_ = rolesOf(kind_, role_, kind_ == AtspiKind::window ? std::nullopt : states(), attributes);
        return roles_;
    }
    std::optional<QString> property(const char *interface, const char *name)
    {
        std::optional<QString> value;
        ask(
            kProperties, "Get",
            [&](DBusMessage *call) {
                wire::appendStrings(call, {interface, name});
            },
            [&](DBusMessage *r) { value = wire::stringProperty(r); });
        return value;
    }
    AXElementList children(bool windowsOnly);
    std::optional<wire::Rect> extents()
    {
        std::optional<wire::Rect> r;
        ask(
            "org.a11y.atspi.Component", "GetExtents",
            [](DBusMessage *call) { wire::appendUint32(call, ATSPI_COORD_TYPE_SCREEN); },
            [&](DBusMessage *reply) { r = wire::rect(reply); });
        return r;
    }
    void wake();

    std::optional<QString> documentURL();

    std::shared_ptr<AtspiWire> wire_;
    Ref ref_;
    AtspiKind kind_;
    TextModel model_;
    bool statesRead_ = false, roleRead_ = false, rolesRead_ = false;
    std::optional<AtspiStates> states_;
    std::optional<AtspiRole> role_;
    std::optional<AXRoles> roles_;
};

AXElementList WireElement::children(bool windowsOnly)
{
    AXElementList list;
    if (!usable())
        return list;
    AtspiWireSource source(wire_, ref_.first);
    std::vector<MirrorSource::ChildrenRequest> listed{{source.key(ref_.first, ref_.second), std::nullopt}};
    source.readChildren(listed);
    if (!listed.front().children)
        return list;
    // Their states, and for windows their roles, in one batch.
    const auto &keys = *listed.front().children;
    std::vector<std::optional<quint64>> masks(keys.size());
    std::vector<std::optional<AtspiRole>> roles(keys.size());
    Batch batch(*wire_, ref_.first);
    for (size_t i = 0; i < keys.size(); ++i) {
        const Ref ref = source.reference(keys[i]);
        batch.add(ref, batch.method(ref, kAccessible, "GetState"),
                  [&masks, i](DBusMessage *r) { masks[i] = wire::stateMask(r); });
        if (windowsOnly)
            batch.add(ref, batch.method(ref, kAccessible, "GetRole"), [&roles, i](DBusMessage *r) {
                if (auto v = wire::uint32(r))
                    roles[i] = AtspiRole(*v);
            });
    }
    batch.run();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (windowsOnly && (!roles[i] || !isWindowRole(*roles[i])))
            continue;
        const auto s = statesFrom(masks[i]);
        // Hidden elements, and those whose state cannot be read, are not there.
        if (!s || !s->visible)
            continue;
        const Ref ref = source.reference(keys[i]);
        auto child = std::make_shared<WireElement>(wire_, ref.first, ref.second,
                                                   windowsOnly ? AtspiKind::window : AtspiKind::node, model_);
        child->setStates(s, roles[i]);
        list.push_back(std::move(child));
    }
    return list;
}

// The address of a web page: Firefox names it "DocURL", Chromium "URI".
std::optional<QString> WireElement::documentURL()
{
    std::optional<QHash<QString, QString>> attributes;
    ask("org.a11y.atspi.Document", "GetAttributes", nullptr,
        [&](DBusMessage *r) { attributes = wire::attributes(r); });
    if (!attributes)
        return std::nullopt;
    for (const char *key : {"DocURL", "URI"}) {
        if (const QString v = attributes->value(QLatin1String(key)); !v.isEmpty())
            return v;
    }
    return std::nullopt;
}

// Chromium keeps an enabled tree asleep until a client asks the application or one of its
// windows for its attributes.
void WireElement::wake()
{
    ask(kAccessible, "GetAttributes", nullptr, [](DBusMessage *) {});
    for (const AXElementRef &window : children(true)) {
        auto *w = static_cast<WireElement *>(window.get());
        w->ask(kAccessible, "GetAttributes", nullptr, [](DBusMessage *) {});
    }
}

AXValue WireElement::attributeValue(const QString &attribute)
{
    if (!usable())
        return {};
    if (attribute == QLatin1String("AXRole")) {
        if (kind_ == AtspiKind::application)
            return QStringLiteral("AXApplication");
        if (const auto &r = roles())
            return r->role;
        return {};
    }
    if (attribute == QLatin1String("AXSubrole")) {
        if (kind_ == AtspiKind::application)
            return {};
        if (const auto &r = roles(); r && !r->subrole.isEmpty())
            return r->subrole;
        return {};
    }
    if (attribute == QLatin1String("AXChildren"))
        return children(false);
    if (attribute == QLatin1String("AXWindows")) {
        if (kind_ != AtspiKind::application)
            return {};
        return children(true);
    }
    if (attribute == QLatin1String("AXTitle"))
        return titleAttribute();
    if (attribute == QLatin1String("AXDescription")) {
        if (auto d = property(kAccessible, "Description"))
            return *d;
        return {};
    }
    if (attribute == QLatin1String("AXValue"))
        return valueAttribute();
    if (attribute == QLatin1String("AXURL")) {
        if (const auto &r = roles(); r && r->role == QLatin1String("AXWebArea")) {
            if (auto url = documentURL())
                return *url;
        }
        return {};
    }
    if (attribute == QLatin1String("AXShowing"))
        return showingAttribute();
    if (attribute == QLatin1String("AXFocused")) {
        statesRead_ = false; // focus changes without telling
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

AXValue WireElement::titleAttribute()
{
    // A static text's name is its text, given as its value only.
    if (kind_ != AtspiKind::application) {
        if (const auto &r = roles(); r && r->role == QLatin1String("AXStaticText"))
            return {};
    }
    if (auto n = property(kAccessible, "Name"))
        return *n;
    return {};
}

AXValue WireElement::valueAttribute()
{
    if (kind_ == AtspiKind::application)
        return {};
    const auto &r = roles();
    if (!r)
        return {};
    if (r->role == QLatin1String("AXStaticText")) {
        if (auto n = property(kAccessible, "Name"))
            return *n;
        return {};
    }
    if (holdsText(model_, *r)) {
        Batch batch(*wire_, ref_.first);
        Answers answers;
        askValue(batch, ref_, model_, role_, *r, answers);
        batch.run();
        if (auto v = valueOf(answers))
            return *v;
    }
    return {};
}

// Whether it is on screen: false for the document of a background tab (Firefox). Asked each
// time, like focus.
AXValue WireElement::showingAttribute()
{
    std::optional<quint64> mask;
    ask(kAccessible, "GetState", nullptr, [&](DBusMessage *r) { mask = wire::stateMask(r); });
    if (!mask)
        return {};
    return bool((*mask >> int(ATSPI_STATE_SHOWING)) & 1u);
}

bool WireElement::setAttributeValue(const QString &attribute, bool value)
{
    if (kind_ == AtspiKind::application && attribute == QLatin1String("AXManualAccessibility")) {
        if (!value)
            return false;
        // Works even when the application is not on the bus yet: it will be at its next start.
        const bool enabled = a11ystatus::enable();
        if (usable())
            wake();
        return enabled;
    }
    if (attribute == QLatin1String("AXFocused") && value) {
        std::optional<bool> ok;
        ask("org.a11y.atspi.Component", "GrabFocus", nullptr, [&](DBusMessage *r) { ok = wire::boolean(r); });
        return ok.value_or(false);
    }
    return false;
}

} // namespace

AXElementRef wireElement(std::shared_ptr<AtspiWire> wire, QByteArray bus, QByteArray path, AtspiKind kind,
                         TextModel model)
{
    return std::make_shared<WireElement>(std::move(wire), std::move(bus), std::move(path), kind, model);
}

} // namespace tavimor::real
