// libatspi first (through AtspiSession.h): Qt's keyword macros must not reach its headers.
#include "platform/linux/atspi/AtspiMirror.h"

#include <QElapsedTimer>
#include <deque>
#include <map>
#include <memory_resource>
#include <mutex>
#include <set>
#include <string>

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

// One element of the mirror, and the element the reading logic is handed for it: a walk over
// twenty thousand of them each tick is bound by memory, so what it reads comes first.
struct AtspiMirror::Node final : public platform::AXElement {
    // Read by every walk.
    AtspiAccessibility::Session *session; // kept alive by `sessionRef`
    AtspiKind kind = AtspiKind::node;
    bool staticText = false;   // its role is AXStaticText: its name is its value
    bool childrenRead = false; // its children are mirrored
    bool elementsValid = false;
    const AXRoles *roles = nullptr; // interned; none when the role could not be read
    std::optional<QString> name;
    AXElementList elements; // the visible children, made when first asked
    // Read when the mirror changes.
    std::optional<QString> text; // input fields only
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
    AtspiAccessible *object = nullptr; // a reference
    std::shared_ptr<AtspiAccessibility::Session> sessionRef;

    Node(std::shared_ptr<AtspiAccessibility::Session> s, AtspiAccessible *o, Node *p, AtspiKind k, int d)
        : session(s.get()), kind(k), depth(d), parent(p), object(o), sessionRef(std::move(s))
    {
    }
    ~Node() override
    {
        if (object)
            g_object_unref(object);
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

    AXValue attributeValue(const QString &attribute) override;
    bool setAttributeValue(const QString &attribute, bool value) override
    {
        return live()->setAttributeValue(attribute, value);
    }
    void setMessagingTimeout(float seconds) override { live()->setMessagingTimeout(seconds); }

private:
    AXElementRef live() const
    {
        return liveElement(sessionRef, static_cast<AtspiAccessible *>(g_object_ref(object)), kind);
    }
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

namespace
{

using Node = AtspiMirror::Node;

// The role and subrole pairs, kept once: elements point at them, and copies of their strings
// cost no reference counting.
const AXRoles *interned(const std::optional<AXRoles> &roles)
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

} // namespace

AXValue AtspiMirror::Node::attributeValue(const QString &attribute)
{
    // Only the thread that built the mirror may read it (it changes it between reads).
    if (session->owner != std::this_thread::get_id())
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
        // Only the dump asks: read when first asked, forgotten when the element changes.
        if (!n.descriptionRead) {
            n.description = atspiread::description(*session, n.object);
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
struct AtspiMirror::Tree {
    std::shared_ptr<NodePool> pool = std::make_shared<NodePool>();
    std::shared_ptr<Session> session;
    std::shared_ptr<Node> root;
    QHash<AtspiAccessible *, Node *> index;
    std::vector<AtspiAccessible *> dirty; // nodes marked, by name: they may be gone when handled
    // Containers that changed lately, latest last, with when they last changed.
    std::vector<std::pair<AtspiAccessible *, qint64>> hot;
    qint64 nowMs = 0;  // of the current read
    bool hung = false; // the application stopped answering during a read
    int refetched = 0;

    Tree(std::shared_ptr<Session> s, AtspiAccessible *application) : session(std::move(s))
    {
        root = std::allocate_shared<Node>(PoolAllocator<Node>(pool), session,
                                          static_cast<AtspiAccessible *>(g_object_ref(application)), nullptr,
                                          AtspiKind::application, 0);
        index.insert(root->object, root.get());
    }

    // Runs reads, unless the application stopped answering in this pass: then nothing is read
    // any more (each read would wait the whole timeout) and the pass ends as a hang.
    template <typename F> void timed(F reads)
    {
        if (!session->stalled)
            reads();
        if (session->stalled)
            hung = true;
    }

    void fetchAttributes(Node &n)
    {
        timed([&] {
            n.role = atspiread::role(*session, n.object);
            n.states = atspiread::states(*session, n.object);
            n.roles =
                n.role ? interned(atspiread::roles(*session, n.object, n.kind, *n.role, n.states)) : nullptr;
            n.staticText = n.roles && n.roles->role == QLatin1String("AXStaticText");
            n.name = atspiread::name(*session, n.object);
            n.text = n.roles ? atspiread::value(*session, n.object, *n.role, *n.roles) : std::nullopt;
        });
        n.descriptionRead = false;
        n.description.reset();
        if (n.parent)
            n.parent->elementsValid = false;
    }

    void forget(Node &n)
    {
        for (const auto &child : n.children)
            forget(*child);
        if (auto it = index.find(n.object); it != index.end() && it.value() == &n)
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

    // Lists the node's children again: those already mirrored are kept as they are (leaves
    // fetched again when `leavesToo`, since a text's change may be told only to its parent),
    // new ones are fetched with their subtrees.
    void fetchChildren(Node &n, bool leavesToo)
    {
        if (n.depth >= kMaxDepth || index.size() >= kMaxNodes) {
            dropChildren(n);
            return;
        }
        QHash<AtspiAccessible *, std::shared_ptr<Node>> old;
        for (const auto &child : n.children)
            old.insert(child->object, child);
        std::vector<std::shared_ptr<Node>> list;
        std::vector<Node *> fresh, again;
        gint count = 0;
        bool listed = false;
        timed([&] {
            GError *error = nullptr;
            count = atspi_accessible_get_child_count(n.object, &error);
            listed = session->counted(error);
        });
        if (hung)
            return;
        n.failed = !listed;
        n.liveCount = listed ? count : 0;
        const AtspiKind kind = n.kind == AtspiKind::application ? AtspiKind::window : AtspiKind::node;
        for (gint i = 0; listed && i < std::min(count, kMaxChildren) && !hung; ++i) {
            AtspiAccessible *child = nullptr;
            timed([&] {
                GError *error = nullptr;
                child = atspi_accessible_get_child_at_index(n.object, i, &error);
                if (!session->counted(error) && child) {
                    g_object_unref(child);
                    child = nullptr;
                }
            });
            if (!child)
                continue;
            if (auto it = old.find(child); it != old.end()) {
                g_object_unref(child);
                list.push_back(it.value());
                old.erase(it);
                Node &kept = *list.back();
                if (kept.failed || (leavesToo && kept.childrenRead && kept.children.empty()))
                    again.push_back(&kept);
                continue;
            }
            list.push_back(
                std::allocate_shared<Node>(PoolAllocator<Node>(pool), session, child, &n, kind, n.depth + 1));
            Node &added = *list.back();
            index.insert(child, &added);
            fetchAttributes(added);
            fresh.push_back(&added);
        }
        for (auto it = old.begin(); it != old.end(); ++it)
            forget(*it.value());
        n.children = std::move(list);
        n.childrenRead = true;
        n.elementsValid = false;
        for (Node *child : again) {
            if (hung)
                return;
            ++refetched;
            fetchAttributes(*child);
            fresh.push_back(child);
        }
        for (Node *child : fresh) {
            if (hung)
                return;
            if (child->expandable())
                fetchChildren(*child, false);
            else
                dropChildren(*child);
        }
    }

    bool build()
    {
        fetchChildren(*root, false);
        return !hung;
    }

    void markChildren(Node &n)
    {
        if (!n.dirtyChildren && !n.dirtyAttributes)
            dirty.push_back(n.object);
        n.dirtyChildren = true;
        if (n.kind != AtspiKind::application) {
            std::erase_if(hot, [&](const auto &entry) { return entry.first == n.object; });
            hot.emplace_back(n.object, nowMs);
            if (qsizetype(hot.size()) > kHotContainers)
                hot.erase(hot.begin());
        }
    }

    void markAttributes(Node &n)
    {
        if (!n.dirtyChildren && !n.dirtyAttributes)
            dirty.push_back(n.object);
        n.dirtyAttributes = true;
    }

    // Chromium shows another tab by putting its document in the place of the shown one without
    // telling anybody the children changed; the window's title is the only sign. So a window's
    // change lists again the containers that hold its documents (not the documents' contents).
    void markDocumentHolders(Node &n)
    {
        for (const auto &child : n.children) {
            if (child->role == ATSPI_ROLE_DOCUMENT_WEB)
                markChildren(n);
            else
                markDocumentHolders(*child);
        }
    }

    // Compares the child counts of the application, its windows and the containers that
    // changed lately with the live ones: a cheap check for a missed event where changes happen.
    // False when the application does not answer.
    bool probe()
    {
        std::vector<AtspiAccessible *> names{root->object};
        for (const auto &window : root->children)
            names.push_back(window->object);
        std::erase_if(hot, [&](const auto &entry) { return nowMs - entry.second > kHotMs; });
        for (const auto &entry : hot)
            names.push_back(entry.first);
        for (AtspiAccessible *name : names) {
            Node *n = index.value(name);
            // The application is always asked: whether it answers at all is what matters most.
            if (!n || (n != root.get() && (!n->childrenRead || n->dirtyChildren)))
                continue;
            gint count = 0;
            bool ok = false;
            timed([&] {
                GError *error = nullptr;
                count = atspi_accessible_get_child_count(n->object, &error);
                ok = session->counted(error);
            });
            if (hung || (!ok && n == root.get()))
                return false;
            if (!ok || count != n->liveCount)
                markChildren(*n);
        }
        return true;
    }

    // Fetches what was marked. False when there was too much: a full read is due instead.
    bool refresh()
    {
        int handled = 0;
        while (!dirty.empty() && !hung) {
            std::vector<AtspiAccessible *> names;
            names.swap(dirty);
            for (AtspiAccessible *name : names) {
                if (hung)
                    break;
                if (++handled > kMaxRefetch)
                    return false;
                Node *n = index.value(name);
                if (!n)
                    continue;
                if (n->dirtyAttributes) {
                    n->dirtyAttributes = false;
                    if (n->kind != AtspiKind::application) {
                        ++refetched;
                        fetchAttributes(*n);
                        // Shown again, its children may have changed unseen; hidden, they are
                        // no longer kept current.
                        if (!n->expandable())
                            dropChildren(*n);
                        else if (!n->childrenRead)
                            n->dirtyChildren = true;
                    }
                }
                if (n->dirtyChildren && !hung) {
                    n->dirtyChildren = false;
                    if (kLog)
                        qInfo("ax mirror: listing again the %d children of an element at depth %d",
                              int(n->children.size()), n->depth);
                    if (n->expandable())
                        fetchChildren(*n, true);
                    else
                        dropChildren(*n);
                    // An element that is gone fails to list: its parent says what remains.
                    if (n->failed && n->parent)
                        markChildren(*n->parent);
                }
            }
        }
        return true;
    }

    qsizetype bytes() const
    {
        qsizetype total = 0;
        for (Node *n : index) {
            total += sizeof(Node) + qsizetype(sizeof(void *)) * 4; // the node, its index entry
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
    if (a.object != b.object || a.kind != b.kind || a.role != b.role || !sameStates(a.states, b.states) ||
        a.roles != b.roles || a.name != b.name || a.text != b.text || a.childrenRead != b.childrenRead ||
        a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.children.size(); ++i) {
        if (!sameNode(*a.children[i], *b.children[i]))
            return false;
    }
    return true;
}

} // namespace

AtspiMirror::AtspiMirror(std::shared_ptr<Session> session, AtspiAccessible *application, bool verify)
    : session_(std::move(session)), application_(application), verify_(verify)
{
}

AtspiMirror::~AtspiMirror()
{
    tree_.reset();
    g_object_unref(application_);
}

void AtspiMirror::note(const AtspiChange &change, qint64 nowMs)
{
    if (!tree_)
        return;
    tree_->nowMs = nowMs;
    const bool ours = ATSPI_OBJECT(change.source)->app == ATSPI_OBJECT(application_)->app;
    Node *n = tree_->index.value(change.source);
    if (n || ours)
        policy_.changed(nowMs);
    switch (change.kind) {
    case AtspiChange::children:
        if (n)
            tree_->markChildren(*n);
        break;
    case AtspiChange::attributes:
        if (n)
            tree_->markAttributes(*n);
        if (n && n->kind == AtspiKind::window)
            tree_->markDocumentHolders(*n);
        break;
    case AtspiChange::document:
        // A document loaded or reloaded: every element of it may be new.
        if (ours)
            rebuild_ = true;
        break;
    case AtspiChange::windows:
        if (ours)
            tree_->markChildren(*tree_->root);
        break;
    }
}

bool AtspiMirror::fullRead(qint64 nowMs, bool verify)
{
    QElapsedTimer t;
    t.start();
    const quint64 received = session_->received;
    auto fresh = std::make_shared<Tree>(session_, application_);
    if (!fresh->build()) {
        suspect_ = true;
        return false;
    }
    // A difference counts only when no event came in meanwhile that could explain it.
    const bool differed =
        verify && tree_ && session_->received == received && !sameNode(*tree_->root, *fresh->root);
    if (differed)
        ++stats_.differences;
    if (kLog)
        qInfo("ax mirror: full read (%s) of %lld elements in %lld ms%s", verify ? "verification" : "build",
              (long long)fresh->index.size(), (long long)t.elapsed(),
              differed ? ": it found a change no event announced" : "");
    stats_.refetched += tree_ ? tree_->refetched : 0;
    ++stats_.fullReads;
    policy_.fullRead(nowMs, t.elapsed(), differed);
    tree_ = std::move(fresh);
    rebuild_ = false;
    suspect_ = false;
    return true;
}

AXElementRef AtspiMirror::read(qint64 nowMs)
{
    gone_ = false;
    if (tree_)
        tree_->nowMs = nowMs;
    if (tree_ && !rebuild_ && !suspect_) {
        if (!tree_->probe()) {
            suspect_ = tree_->hung;
            gone_ = !tree_->hung;
            return nullptr;
        }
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

AtspiMirror::Stats AtspiMirror::stats() const
{
    Stats s = stats_;
    if (tree_) {
        s.nodes = tree_->index.size();
        s.bytes = tree_->bytes();
        s.refetched += tree_->refetched;
    }
    s.fallback = policy_.fallback();
    return s;
}

} // namespace tavimor::real
