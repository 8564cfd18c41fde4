#include "platform/linux/atspi/AtspiMirror.h"

#include "platform/linux/ThreadCheck.h"

#include <QHash>
#include <deque>
#include <malloc.h>
#include <map>
#include <memory_resource>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace tavimor::real
{

using platform::AXElementList;
using platform::AXElementRef;
using platform::AXValue;

namespace
{

// A node claiming more children than this is cut short, as by a literal read.
constexpr int kMaxChildren = 100000;
// Beyond these the mirror holds nothing and elements are read live: exact, only slower.
constexpr int kMaxDepth = 200;
constexpr qsizetype kMaxNodes = 200000;
// More elements to fetch again than this in one read: a full read is cheaper to reason about.
constexpr int kMaxRefetch = 3000;
// Elements named by events but not in the mirror, whose parents are asked for at the next read:
// at most this many (beyond, a verification finds what they stand for).
constexpr qsizetype kMaxStrangers = 64;
// Containers whose child count each read compares with the live one: those that changed in the
// last minute, at most this many.
constexpr qsizetype kHotContainers = 16;
constexpr qint64 kHotMs = 60000;
// TAVIMOR_AX_MIRROR_LOG=1: what the mirror fetches again and why, on standard error.
const bool kLog = qEnvironmentVariableIsSet("TAVIMOR_AX_MIRROR_LOG");

// The role names, kept once for all elements and mirrors: copies of them cost no reference
// counting, which a walk over twenty thousand elements feels.
QString interned(const QString &text)
{
    static std::mutex mutex; // services bound to different threads share the names
    static std::set<std::u16string, std::less<>> names;
    std::lock_guard lock(mutex);
    const auto it =
        names.emplace(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size())).first;
    return QString::fromRawData(reinterpret_cast<const QChar *>(it->data()), qsizetype(it->size()));
}

// The attributes the mirror answers, told apart by length and third letter before one compare.
enum class Attribute { role, subrole, children, windows, title, description, value, other };

Attribute attributeOf(const QString &name)
{
    if (name.size() < 6)
        return Attribute::other;
    const auto is = [&](Attribute a, const char *text) {
        return name == QLatin1String(text) ? a : Attribute::other;
    };
    switch (name.size()) {
    case 6:
        return is(Attribute::role, "AXRole");
    case 7:
        return name.at(2) == QLatin1Char('T') ? is(Attribute::title, "AXTitle")
                                              : is(Attribute::value, "AXValue");
    case 9:
        return name.at(2) == QLatin1Char('S')   ? is(Attribute::subrole, "AXSubrole")
               : name.at(2) == QLatin1Char('W') ? is(Attribute::windows, "AXWindows")
                                                : Attribute::other;
    case 10:
        return is(Attribute::children, "AXChildren");
    case 13:
        return is(Attribute::description, "AXDescription");
    default:
        return Attribute::other;
    }
}

} // namespace

const AXRoles *internRoles(const std::optional<AXRoles> &roles)
{
    if (!roles)
        return nullptr;
    static std::mutex mutex;
    static std::deque<AXRoles> kept;
    static std::map<std::pair<QString, QString>, const AXRoles *> byName;
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(roles->role, roles->subrole);
    if (auto it = byName.find(key); it != byName.end())
        return it->second;
    kept.push_back({interned(roles->role), interned(roles->subrole)});
    byName.emplace(key, &kept.back());
    return &kept.back();
}

// What every element of a mirror shares: the source, and the thread allowed to read.
struct AtspiMirror::Context {
    std::shared_ptr<MirrorSource> source;
    ThreadAffinity thread;
};

// One element of the mirror, and the element the reading logic is handed for it: a walk over
// twenty thousand of them each tick is bound by memory, so what it reads comes first.
struct AtspiMirror::Node final : public platform::AXElement {
    // Read by every walk.
    Context *context; // kept alive by `contextRef`
    AtspiKind kind = AtspiKind::node;
    bool staticText = false;   // its role is AXStaticText: its name is its value
    bool childrenRead = false; // its children are mirrored
    bool elementsValid = false;
    const AXRoles *roles = nullptr; // interned; none when the role could not be read
    std::optional<QString> name;
    AXElementList elements; // the visible children, made when first asked
    // Read when the mirror changes.
    std::optional<QString> text; // an input field's contents, a hypertext container's text
    std::optional<AtspiStates> states;
    std::optional<AtspiRole> role;
    bool descriptionRead = false;
    bool failed = false; // its children could not be listed
    bool dirtyAttributes = false;
    bool dirtyChildren = false;
    int depth = 0;
    int liveCount = 0; // the child count the application gave when they were listed
    std::optional<QString> description;
    std::vector<std::shared_ptr<Node>> children; // hidden ones too, in order
    Node *parent = nullptr;
    MirrorKey key;
    std::shared_ptr<Context> contextRef;

    Node(std::shared_ptr<Context> c, MirrorKey k, Node *p, AtspiKind kd, int d)
        : context(c.get()), kind(kd), depth(d), parent(p), key(std::move(k)), contextRef(std::move(c))
    {
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    bool shown() const { return states && states->visible; }
    // Whether the node is listed by its parent: a visible element; under the application,
    // only its windows.
    bool listed() const
    {
        if (!shown())
            return false;
        return kind != AtspiKind::window || (role && isWindowRole(*role));
    }
    // Whether its children are mirrored.
    bool expandable() const { return kind == AtspiKind::application || listed(); }

    void apply(const MirrorFacts &facts)
    {
        role = facts.role;
        states = facts.states;
        roles = facts.roles;
        staticText = roles && roles->role == QLatin1String("AXStaticText");
        name = facts.name;
        text = facts.text;
        descriptionRead = facts.descriptionRead;
        description = facts.description;
        if (parent)
            parent->elementsValid = false;
    }
    void applyNothing() { apply(MirrorFacts{}); }

    AXValue attributeValue(const QString &attribute) override;
    bool setAttributeValue(const QString &attribute, bool value) override
    {
        return live()->setAttributeValue(attribute, value);
    }
    void setMessagingTimeout(float seconds) override { live()->setMessagingTimeout(seconds); }

private:
    AXElementRef live() const { return context->source->live(key, kind); }
    // The walk reads every child's role and text next. Asking for their memory all at once
    // overlaps the cache misses instead of taking them one child after another.
    static const AXElementList &prefetched(const AXElementList &children)
    {
        // The elements first, all at once; then the texts they point to.
        for (const auto &child : children)
            __builtin_prefetch(child.get());
        for (const auto &child : children) {
            const auto *c = static_cast<const Node *>(child.get());
            if (c->name)
                __builtin_prefetch(c->name->constData());
        }
        return children;
    }
    const AXElementList &visibleChildren()
    {
        if (!elementsValid) {
            elements.clear();
            for (const auto &child : children) {
                if (child->listed())
                    elements.push_back(child);
            }
            elementsValid = true;
        }
        return elements;
    }
};

AXValue AtspiMirror::Node::attributeValue(const QString &attribute)
{
    // Only the thread that built the mirror may read it (it changes it between reads).
    if (!context->thread.check("the accessibility mirror"))
        return {};
    Node &n = *this;
    switch (attributeOf(attribute)) {
    case Attribute::role:
        if (n.kind == AtspiKind::application)
            return QStringLiteral("AXApplication");
        if (n.roles)
            return n.roles->role;
        return {};
    case Attribute::subrole:
        if (n.roles && !n.roles->subrole.isEmpty())
            return n.roles->subrole;
        return {};
    case Attribute::children:
        // The application's children as plain elements, and subtrees beyond the mirror's
        // limits, are not mirrored.
        if (n.kind == AtspiKind::application || !n.childrenRead)
            return live()->attributeValue(attribute);
        return prefetched(visibleChildren());
    case Attribute::windows:
        if (n.kind != AtspiKind::application)
            return {};
        return visibleChildren();
    case Attribute::title:
        // A static text's name is its text, given as its value only.
        if (n.staticText)
            return {};
        if (n.name)
            return *n.name;
        return {};
    case Attribute::description:
        // Read with the rest by bulk reads and by the bus source; else when first asked.
        if (!n.descriptionRead) {
            n.description = context->source->description(n.key);
            n.descriptionRead = true;
        }
        if (n.description)
            return *n.description;
        return {};
    case Attribute::value:
        if (!n.roles)
            return {};
        if (n.staticText) {
            if (n.name)
                return *n.name;
            return {};
        }
        if (n.text)
            return *n.text;
        return {};
    case Attribute::other:
        break;
    }
    // Focus and geometry change without telling: always live.
    return live()->attributeValue(attribute);
}

namespace
{

using Node = AtspiMirror::Node;

// The nodes of one tree come from one pool, in the order the build reads them, which is the
// order every walk visits them: a walk over a long chat then reads memory mostly in sequence
// instead of missing the cache at every element. Each node's control block keeps the pool.
using NodePool = std::pmr::unsynchronized_pool_resource;

template <typename T> struct PoolAllocator {
    using value_type = T;
    std::shared_ptr<NodePool> pool;
    explicit PoolAllocator(std::shared_ptr<NodePool> p) : pool(std::move(p)) {}
    template <typename U> PoolAllocator(const PoolAllocator<U> &other) : pool(other.pool) {}
    T *allocate(std::size_t n) { return static_cast<T *>(pool->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T *p, std::size_t n) { pool->deallocate(p, n * sizeof(T), alignof(T)); }
    template <typename U> bool operator==(const PoolAllocator<U> &other) const { return pool == other.pool; }
};

} // namespace

// One generation of the mirror: what one full read found, kept current by events since.
//
// Structural changes (a list of children read again) may drop any node below the one changed,
// so the steps below hold keys between batches and look nodes up again in the index, never
// pointers that a later step could have freed.
struct AtspiMirror::Tree {
    std::shared_ptr<NodePool> pool = std::make_shared<NodePool>();
    std::shared_ptr<Context> context;
    MirrorSource &source;
    std::shared_ptr<Node> root;
    QHash<MirrorKey, Node *> index;
    std::vector<MirrorKey> dirty; // nodes marked, by key: they may be gone when handled
    // Containers that changed lately, latest last, with when they last changed.
    std::vector<std::pair<MirrorKey, qint64>> hot;
    // Elements events named that the mirror does not hold: new ones, some toolkits (Qt) telling
    // of a new element by its own events and not its parent's.
    QSet<MirrorKey> strangers;
    // During a full read: what the application told of whole windows at once.
    QSet<MirrorKey> hinted; // windows
    MirrorSource::StateHints hints;
    // During a read: child counts the application gave with the facts of new elements.
    QHash<MirrorKey, int> told;
    qint64 nowMs = 0;  // of the current read
    bool hung = false; // the application stopped answering during a read
    bool bulk = false; // a subtree was listed at once during the last full read
    int refetched = 0;
    int listed = 0;

    Tree(std::shared_ptr<Context> c, const MirrorKey &application)
        : context(std::move(c)), source(*context->source)
    {
        root = std::allocate_shared<Node>(PoolAllocator<Node>(pool), context, application, nullptr,
                                          AtspiKind::application, 0);
        index.insert(root->key, root.get());
    }

    // False once the application stopped answering in this pass: then nothing more is asked
    // (each call would wait the whole timeout) and the pass ends as a hang.
    bool answering()
    {
        if (source.stalled())
            hung = true;
        return !hung;
    }

    std::shared_ptr<Node> make(const MirrorKey &key, Node *parent, AtspiKind kind)
    {
        auto node = std::allocate_shared<Node>(PoolAllocator<Node>(pool), context, key, parent, kind,
                                               parent ? parent->depth + 1 : 0);
        index.insert(key, node.get());
        return node;
    }

    // The window a node belongs to, when its facts may come from that window's state hints.
    bool underHintedWindow(const Node &n) const
    {
        const Node *w = &n;
        while (w && w->kind != AtspiKind::window)
            w = w->parent;
        return w && hinted.contains(w->key);
    }

    // Fetches the facts of these nodes in one batch. `place`: also where each sits.
    std::vector<std::optional<MirrorFacts>> fetchFacts(const std::vector<MirrorKey> &keys, bool place)
    {
        std::vector<MirrorSource::FactsRequest> batch;
        batch.reserve(keys.size());
        for (const MirrorKey &key : keys) {
            const Node *n = index.value(key);
            MirrorSource::FactsRequest r;
            r.key = key;
            r.kind = n ? n->kind : AtspiKind::node;
            r.place = place;
            if (n && n->kind == AtspiKind::node && underHintedWindow(*n) && !hints.special.contains(key))
                r.knownStates = AtspiStates{!hints.hidden.contains(key), false, false, false};
            batch.push_back(std::move(r));
        }
        if (!batch.empty() && answering())
            source.readFacts(batch);
        std::vector<std::optional<MirrorFacts>> facts;
        facts.reserve(batch.size());
        for (auto &r : batch)
            facts.push_back(std::move(r.facts));
        return facts;
    }

    void applyFacts(const std::vector<MirrorKey> &keys, bool place = false)
    {
        const auto facts = fetchFacts(keys, place);
        if (!answering())
            return;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (Node *n = index.value(keys[i])) {
                if (facts[i])
                    n->apply(*facts[i]);
                else
                    n->applyNothing();
                if (facts[i] && facts[i]->childCount)
                    told.insert(keys[i], *facts[i]->childCount);
            }
        }
    }

    void forget(Node &n)
    {
        for (const auto &child : n.children)
            forget(*child);
        if (auto it = index.find(n.key); it != index.end() && it.value() == &n)
            index.erase(it);
    }

    void dropChildren(Node &n)
    {
        for (const auto &child : n.children)
            forget(*child);
        n.children.clear();
        n.childrenRead = false;
        n.elementsValid = false;
    }

    // Takes a list of children read again: those already mirrored are kept as they are (leaves
    // fetched again when `leavesToo`, since a text's change may be told only to its parent, and
    // those whose own children could not be listed), new ones are made. Gives the keys of the
    // nodes to fetch.
    void reconcile(Node &n, const std::optional<std::vector<MirrorKey>> &live, bool leavesToo,
                   std::vector<MirrorKey> &fetch)
    {
        n.failed = !live;
        n.liveCount = live ? int(live->size()) : 0;
        QHash<MirrorKey, std::shared_ptr<Node>> old;
        for (const auto &child : n.children)
            old.insert(child->key, child);
        std::vector<std::shared_ptr<Node>> list;
        const AtspiKind kind = n.kind == AtspiKind::application ? AtspiKind::window : AtspiKind::node;
        if (live) {
            const int count = std::min(int(live->size()), kMaxChildren);
            list.reserve(size_t(count));
            for (int i = 0; i < count; ++i) {
                const MirrorKey &key = (*live)[size_t(i)];
                if (auto it = old.find(key); it != old.end()) {
                    list.push_back(it.value());
                    old.erase(it);
                    const Node &kept = *list.back();
                    if (kept.failed || (leavesToo && kept.childrenRead && kept.children.empty())) {
                        ++refetched;
                        fetch.push_back(key);
                    }
                    continue;
                }
                list.push_back(make(key, &n, kind));
                fetch.push_back(key);
            }
        }
        for (auto it = old.begin(); it != old.end(); ++it)
            forget(*it.value());
        n.children = std::move(list);
        n.childrenRead = true;
        n.elementsValid = false;
    }

    // Lists the children of `parents` again and fetches what is new with its subtree: level by
    // level, each level one batch; subtrees the application can list at once are read whole.
    void expand(std::vector<MirrorKey> parents, bool leavesToo)
    {
        while (!parents.empty() && answering()) {
            std::vector<MirrorSource::ChildrenRequest> batch;
            for (const MirrorKey &key : parents) {
                Node *p = index.value(key);
                if (!p)
                    continue;
                if (p->depth >= kMaxDepth || index.size() >= kMaxNodes) {
                    dropChildren(*p);
                    continue;
                }
                batch.push_back({key, std::nullopt});
            }
            if (batch.empty())
                return;
            source.readChildren(batch);
            if (!answering())
                return;
            std::vector<MirrorKey> fetch;
            for (const auto &r : batch) {
                if (Node *p = index.value(r.key))
                    reconcile(*p, r.children, leavesToo, fetch);
            }
            applyFacts(fetch, source.canListSubtrees());
            if (!answering())
                return;
            std::vector<MirrorKey> next, whole;
            for (const MirrorKey &key : fetch) {
                Node *c = index.value(key);
                if (!c)
                    continue;
                if (!c->expandable())
                    dropChildren(*c);
                else if (source.canListSubtrees())
                    whole.push_back(key);
                else
                    next.push_back(key);
            }
            if (!whole.empty())
                readSubtrees(whole, next);
            parents = std::move(next);
            leavesToo = false;
        }
    }

    // Windows whose elements' states can be told at once, asked before their subtrees are read.
    void hint(const std::vector<MirrorKey> &roots)
    {
        for (const MirrorKey &key : roots) {
            const Node *n = index.value(key);
            if (!n || n->kind != AtspiKind::window || hinted.contains(key) || !answering())
                continue;
            if (auto h = source.stateHints(key)) {
                hints.hidden.unite(h->hidden);
                hints.special.unite(h->special);
                hinted.insert(key);
            }
        }
    }

    // Reads the subtrees below `roots` whole where the application lists them at once; roots
    // whose subtree is too big or cannot be listed go to `walk`, to have their children listed.
    void readSubtrees(const std::vector<MirrorKey> &roots, std::vector<MirrorKey> &walk)
    {
        hint(roots);
        std::vector<MirrorSource::SubtreeRequest> batch;
        for (const MirrorKey &key : roots)
            batch.push_back({key, std::nullopt});
        source.readSubtrees(batch, subtreeLimit);
        if (!answering())
            return;
        std::vector<MirrorKey> elements;
        std::vector<size_t> complete;
        for (size_t i = 0; i < batch.size(); ++i) {
            const auto &found = batch[i].elements;
            if (!found || qsizetype(found->size()) >= subtreeLimit) {
                walk.push_back(batch[i].root);
                continue;
            }
            complete.push_back(i);
            elements.insert(elements.end(), found->begin(), found->end());
        }
        if (complete.empty())
            return;
        bulk = true;
        // Facts of every element of every complete subtree, in one batch.
        std::vector<MirrorKey> unknown;
        for (const MirrorKey &key : elements) {
            if (!index.contains(key))
                unknown.push_back(key);
        }
        // Made detached first (they are not in the tree yet), to learn where each sits.
        QHash<MirrorKey, std::shared_ptr<Node>> made;
        for (const MirrorKey &key : unknown)
            made.insert(key, std::allocate_shared<Node>(PoolAllocator<Node>(pool), context, key, nullptr,
                                                        AtspiKind::node, 0));
        std::vector<MirrorSource::FactsRequest> requests;
        requests.reserve(unknown.size());
        for (const MirrorKey &key : unknown) {
            MirrorSource::FactsRequest r;
            r.key = key;
            r.place = true;
            requests.push_back(std::move(r));
        }
        giveHintedStates(batch, complete, requests);
        source.readFacts(requests);
        if (!answering())
            return;
        QHash<MirrorKey, const MirrorFacts *> facts;
        for (const auto &r : requests) {
            if (r.facts)
                facts.insert(r.key, &*r.facts);
        }
        for (size_t i : complete)
            assemble(batch[i].root, *batch[i].elements, made, facts, walk);
    }

    // The roots' windows were hinted before the subtrees were listed: elements below them take
    // their states from there instead of asking.
    void giveHintedStates(const std::vector<MirrorSource::SubtreeRequest> &batch,
                          const std::vector<size_t> &complete,
                          std::vector<MirrorSource::FactsRequest> &requests)
    {
        QSet<MirrorKey> hintedElements;
        for (size_t i : complete) {
            const Node *r = index.value(batch[i].root);
            if (!r || !underHintedWindow(*r))
                continue;
            for (const MirrorKey &key : *batch[i].elements)
                hintedElements.insert(key);
        }
        for (auto &r : requests) {
            if (hintedElements.contains(r.key) && !hints.special.contains(r.key))
                r.knownStates = AtspiStates{!hints.hidden.contains(r.key), false, false, false};
        }
    }

    // A listed subtree is put together from where its elements say they sit; a parent whose
    // children do not add up to the count it gives (the tree changed meanwhile, or the
    // application answers oddly) has its children listed again, as a walk would.
    void assemble(const MirrorKey &subtree, const std::vector<MirrorKey> &elements,
                  const QHash<MirrorKey, std::shared_ptr<Node>> &made,
                  const QHash<MirrorKey, const MirrorFacts *> &facts, std::vector<MirrorKey> &walk)
    {
        Node *top = index.value(subtree);
        if (!top)
            return;
        QHash<MirrorKey, Node *> inSubtree;
        inSubtree.insert(top->key, top);
        std::vector<std::pair<Node *, std::shared_ptr<Node>>> placed;
        for (const MirrorKey &key : elements) {
            auto it = made.find(key);
            const MirrorFacts *f = facts.value(key);
            if (it == made.end() || !f || !f->parent)
                continue;
            Node *parent = inSubtree.value(*f->parent);
            if (!parent)
                continue;
            placed.emplace_back(parent, it.value());
            inSubtree.insert(key, it.value().get());
        }
        for (auto &[parent, node] : placed) {
            node->parent = parent;
            node->depth = parent->depth + 1;
            node->apply(*facts.value(node->key));
        }
        // The subtree's root first: its children are all new (it was made by the level above).
        std::vector<Node *> order{top};
        for (auto &[parent, node] : placed)
            order.push_back(node.get());
        dropChildren(*top);
        for (auto &[parent, node] : placed)
            parent->children.push_back(node);
        for (Node *n : order) {
            // Only what its parent took in (a parent handed to the walk took nothing).
            if (n != top && index.value(n->key) != n)
                continue;
            const MirrorFacts *f = n == top ? nullptr : facts.value(n->key);
            const std::optional<int> count =
                n == top ? (told.contains(n->key) ? std::optional<int>(told.value(n->key)) : std::nullopt)
                         : (f ? f->childCount : std::nullopt);
            attach(*n, count, walk);
        }
    }

    // Files the children a bulk read put below `n` into the mirror, or hands `n` to the walk.
    void attach(Node &n, std::optional<int> count, std::vector<MirrorKey> &walk)
    {
        if (!n.expandable() || n.depth >= kMaxDepth) {
            n.children.clear();
            n.childrenRead = false;
            n.elementsValid = false;
            return;
        }
        const bool consistent = count && *count == int(n.children.size()) && *count <= kMaxChildren;
        if (!consistent || index.size() + qsizetype(n.children.size()) > kMaxNodes) {
            // Listed again by the walk; what was put here is let go.
            n.children.clear();
            n.childrenRead = false;
            n.liveCount = 0;
            walk.push_back(n.key);
            return;
        }
        for (const auto &child : n.children)
            index.insert(child->key, child.get());
        n.liveCount = *count;
        n.failed = false;
        n.childrenRead = true;
        n.elementsValid = false;
    }

    bool build()
    {
        expand({root->key}, false);
        return !hung;
    }

    void markChildren(Node &n)
    {
        if (!n.dirtyChildren && !n.dirtyAttributes)
            dirty.push_back(n.key);
        n.dirtyChildren = true;
        if (n.kind != AtspiKind::application) {
            std::erase_if(hot, [&](const auto &entry) { return entry.first == n.key; });
            hot.emplace_back(n.key, nowMs);
            if (qsizetype(hot.size()) > kHotContainers)
                hot.erase(hot.begin());
        }
    }

    void markAttributes(Node &n)
    {
        if (!n.dirtyChildren && !n.dirtyAttributes)
            dirty.push_back(n.key);
        n.dirtyAttributes = true;
    }

    void meet(const MirrorKey &key)
    {
        if (strangers.size() < kMaxStrangers)
            strangers.insert(key);
    }

    // The parents of the elements events named that the mirror did not hold have their children
    // listed again.
    void placeStrangers()
    {
        std::vector<MirrorSource::ParentRequest> batch;
        for (const MirrorKey &key : std::as_const(strangers)) {
            if (!index.contains(key))
                batch.push_back({key, std::nullopt});
        }
        strangers.clear();
        if (batch.empty() || !answering())
            return;
        source.readParents(batch);
        if (!answering())
            return;
        for (const auto &r : batch) {
            Node *parent = r.parent ? index.value(*r.parent) : nullptr;
            if (parent && parent->childrenRead)
                markChildren(*parent);
        }
    }

    // Chromium shows another tab by putting its document in the place of the shown one without
    // telling anybody the children changed; the window's title is the only sign. So a window's
    // change lists again the containers that hold its documents (not the documents' contents).
    void markDocumentHolders(Node &n)
    {
        for (const auto &child : n.children) {
            if (child->roles && child->roles->role == QLatin1String("AXWebArea"))
                markChildren(n);
            else
                markDocumentHolders(*child);
        }
    }

    // Compares the child counts of the application, its windows and the containers that
    // changed lately with the live ones: a cheap check for a missed event where changes happen.
    // False when the application does not answer (`gone`: it answered an error at once).
    bool probe(bool &gone)
    {
        gone = false;
        std::vector<MirrorKey> keys{root->key};
        for (const auto &window : root->children)
            keys.push_back(window->key);
        std::erase_if(hot, [&](const auto &entry) { return nowMs - entry.second > kHotMs; });
        for (const auto &entry : hot)
            keys.push_back(entry.first);
        std::vector<MirrorSource::CountRequest> batch;
        for (const MirrorKey &key : keys) {
            const Node *n = index.value(key);
            // The application is always asked: whether it answers at all is what matters most.
            if (!n || (n != root.get() && (!n->childrenRead || n->dirtyChildren)))
                continue;
            batch.push_back({key, std::nullopt});
        }
        source.readCounts(batch);
        if (!answering())
            return false;
        if (!batch.front().count) {
            gone = true;
            return false;
        }
        for (const auto &r : batch) {
            Node *n = index.value(r.key);
            if (n && (!r.count || *r.count != n->liveCount))
                markChildren(*n);
        }
        return true;
    }

    // Fetches what was marked. False when there was too much: a full read is due instead.
    bool refresh()
    {
        int handled = 0;
        while (!dirty.empty() && answering()) {
            std::vector<MirrorKey> keys;
            keys.swap(dirty);
            handled += int(keys.size());
            if (handled > kMaxRefetch)
                return false;
            std::vector<MirrorKey> attributes;
            for (const MirrorKey &key : keys) {
                Node *n = index.value(key);
                if (n && n->dirtyAttributes) {
                    n->dirtyAttributes = false;
                    if (n->kind != AtspiKind::application)
                        attributes.push_back(key);
                }
            }
            refetched += int(attributes.size());
            applyFacts(attributes);
            if (!answering())
                break;
            for (const MirrorKey &key : attributes) {
                // Shown again, its children may have changed unseen; hidden, they are no longer
                // kept current.
                if (Node *n = index.value(key)) {
                    if (!n->expandable())
                        dropChildren(*n);
                    else if (!n->childrenRead)
                        n->dirtyChildren = true;
                }
            }
            std::vector<MirrorKey> lists;
            for (const MirrorKey &key : keys) {
                Node *n = index.value(key);
                if (!n || !n->dirtyChildren)
                    continue;
                n->dirtyChildren = false;
                if (kLog)
                    qInfo("ax mirror: listing again the %d children of an element at depth %d",
                          int(n->children.size()), n->depth);
                if (n->expandable())
                    lists.push_back(key);
                else
                    dropChildren(*n);
            }
            listed += int(lists.size());
            expand(lists, true);
            // An element that is gone fails to list: its parent says what remains.
            for (const MirrorKey &key : lists) {
                Node *n = index.value(key);
                if (n && n->failed && n->parent)
                    markChildren(*n->parent);
            }
        }
        return true;
    }

    qsizetype bytes() const
    {
        qsizetype total = 0;
        for (Node *n : index) {
            total += sizeof(Node) + qsizetype(sizeof(void *)) * 4; // the node, its index entry
            total += n->key.capacity() + 24;
            total += qsizetype(n->children.capacity() * sizeof(std::shared_ptr<Node>));
            for (const auto *s : {&n->name, &n->text, &n->description}) {
                if (*s)
                    total += s->value().capacity() * 2;
            }
            total += qsizetype(n->elements.capacity() * sizeof(AXElementRef));
        }
        return total;
    }
};

namespace
{

bool sameNode(const Node &a, const Node &b)
{
    const auto sameStates = [](const std::optional<AtspiStates> &x, const std::optional<AtspiStates> &y) {
        if (!x || !y)
            return !x && !y;
        return x->visible == y->visible && x->editable == y->editable && x->multiLine == y->multiLine;
    };
    // The raw role matters to windows only: elsewhere a bulk read may tell roles apart only as far
    // as the role table does.
    if (a.key != b.key || a.kind != b.kind || (a.kind == AtspiKind::window && a.role != b.role) ||
        !sameStates(a.states, b.states) || a.roles != b.roles || a.name != b.name || a.text != b.text ||
        a.childrenRead != b.childrenRead ||
        (a.descriptionRead && b.descriptionRead && a.description != b.description) ||
        a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.children.size(); ++i) {
        if (!sameNode(*a.children[i], *b.children[i]))
            return false;
    }
    return true;
}

const MirrorKey kApplication = QByteArrayLiteral("/org/a11y/atspi/accessible/root");

} // namespace

AtspiMirror::AtspiMirror(std::shared_ptr<MirrorSource> source, bool verify)
    : context_(std::make_shared<Context>()), verify_(verify)
{
    context_->source = std::move(source);
    context_->thread.bindHere();
}

AtspiMirror::~AtspiMirror() = default;

void AtspiMirror::note(MirrorChange change, const MirrorKey &key, bool ours, qint64 nowMs)
{
    if (!tree_ || !context_->thread.check("the accessibility mirror"))
        return;
    tree_->nowMs = nowMs;
    Node *n = ours ? tree_->index.value(key) : nullptr;
    if (ours)
        policy_.changed(nowMs);
    switch (change) {
    case MirrorChange::children:
        if (n)
            tree_->markChildren(*n);
        else if (ours)
            tree_->meet(key);
        break;
    case MirrorChange::attributes:
        if (n)
            tree_->markAttributes(*n);
        else if (ours)
            tree_->meet(key);
        if (n && n->kind == AtspiKind::window)
            tree_->markDocumentHolders(*n);
        break;
    case MirrorChange::document:
        // A document loaded or reloaded: every element of it may be new.
        if (ours)
            rebuild_ = true;
        break;
    case MirrorChange::windows:
        if (ours)
            tree_->markChildren(*tree_->root);
        break;
    }
}

bool AtspiMirror::fullRead(qint64 nowMs, bool verify)
{
    MirrorSource &source = *context_->source;
    const qint64 started = source.nowMs();
    const quint64 events = source.eventsSeen();
    auto fresh = std::make_shared<Tree>(context_, kApplication);
    fresh->nowMs = nowMs;
    if (!fresh->build()) {
        suspect_ = true;
        return false;
    }
    const qint64 took = source.nowMs() - started;
    // A difference counts only when no event came in meanwhile that could explain it.
    const bool compared = verify && tree_;
    const bool differed = compared && source.eventsSeen() == events && !sameNode(*tree_->root, *fresh->root);
    if (compared)
        ++stats_.verifications;
    if (differed)
        ++stats_.differences;
    if (kLog)
        qInfo("ax mirror: full read (%s%s) of %lld elements in %lld ms%s", verify ? "verification" : "build",
              fresh->bulk ? ", bulk" : ", walk", static_cast<long long>(fresh->index.size()),
              static_cast<long long>(took), differed ? ": it found a change no event announced" : "");
    if (tree_) {
        stats_.refetched += tree_->refetched;
        stats_.listed += tree_->listed;
    }
    ++stats_.fullReads;
    stats_.lastFullReadMs = took;
    stats_.lastFullReadBulk = fresh->bulk;
    policy_.fullRead(nowMs, took, differed);
    tree_ = std::move(fresh);
    rebuild_ = false;
    suspect_ = false;
    // A full read of a long chat leaves megabytes of freed answers (and the tree it replaced) in
    // the heap; give them back rather than hold them until the next full read, minutes away.
    malloc_trim(0);
    return true;
}

AXElementRef AtspiMirror::read(qint64 nowMs)
{
    if (!context_->thread.check("the accessibility mirror"))
        return nullptr;
    gone_ = false;
    context_->source->beginPass();
    if (tree_) {
        tree_->nowMs = nowMs;
        tree_->hung = false;
        // What a full read was told of whole windows holds for that read only.
        tree_->hinted.clear();
        tree_->hints = {};
        tree_->told.clear();
    }
    if (tree_ && !rebuild_ && !suspect_) {
        bool gone = false;
        if (!tree_->probe(gone)) {
            suspect_ = tree_->hung;
            gone_ = gone;
            return nullptr;
        }
        tree_->placeStrangers();
        if (!tree_->refresh())
            rebuild_ = true;
        if (tree_->hung) {
            suspect_ = true;
            return nullptr;
        }
        if ((rebuild_ || (verify_ && policy_.due(nowMs))) && !fullRead(nowMs, !rebuild_))
            return nullptr;
    } else if (!fullRead(nowMs, false)) {
        return nullptr;
    }
    return tree_->root;
}

bool AtspiMirror::verifyNow(qint64 nowMs)
{
    if (!tree_ || !context_->thread.check("the accessibility mirror"))
        return false;
    context_->source->beginPass();
    return fullRead(nowMs, true);
}

AtspiMirror::Stats AtspiMirror::stats() const
{
    Stats s = stats_;
    if (tree_) {
        s.nodes = tree_->index.size();
        s.bytes = tree_->bytes();
        s.refetched += tree_->refetched;
        s.listed += tree_->listed;
    }
    s.fallback = policy_.fallback();
    return s;
}

} // namespace tavimor::real
