#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tavimor
{

// Ends a subscription when destroyed (or when cancel() is called).
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription &&other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (cancel_)
            std::exchange(cancel_, {})();
    }

private:
    std::function<void()> cancel_;
};

// A list of handlers called synchronously, in subscription order.
// Handlers may subscribe or cancel during a notification.
template <class... Args> class Signal
{
public:
    using Handler = std::function<void(const Args &...)>;

    [[nodiscard]] Subscription subscribe(Handler handler)
    {
        auto slot = std::make_shared<Handler>(std::move(handler));
        slots_->push_back(slot);
        std::weak_ptr<Slots> weakSlots = slots_;
        std::weak_ptr<Handler> weakSlot = slot;
        return Subscription([weakSlots, weakSlot] {
            if (auto s = weakSlots.lock()) {
                auto target = weakSlot.lock();
                std::erase_if(*s, [&](const std::shared_ptr<Handler> &h) { return h == target; });
            }
        });
    }

    void notify(const Args &...args) const
    {
        const Slots snapshot = *slots_; // copies: handlers may change the list
        for (const auto &slot : snapshot) {
            if (std::find(slots_->begin(), slots_->end(), slot) != slots_->end())
                (*slot)(args...);
        }
    }

private:
    using Slots = std::vector<std::shared_ptr<Handler>>;
    std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
};

// A value whose every assignment notifies, also when the value does not change.
// Subscribers receive the new value before it is stored: a subscriber works from the value
// it is given and does not read the property back.
template <class T> class Observable
{
public:
    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
    Observable(const Observable &) = delete;
    Observable &operator=(const Observable &) = delete;

    const T &get() const { return value_; }

    void set(T value)
    {
        willSet(value);
        changes_.notify(value);
        value_ = std::move(value);
        didSet();
    }

    // Delivers the current value at once, then every later assignment.
    [[nodiscard]] Subscription subscribe(typename Signal<T>::Handler handler)
    {
        handler(value_);
        return changes_.subscribe(std::move(handler));
    }
    // Delivers later assignments only.
    [[nodiscard]] Subscription subscribeChanges(typename Signal<T>::Handler handler)
    {
        return changes_.subscribe(std::move(handler));
    }

protected:
    virtual ~Observable() = default;
    virtual void willSet(const T &) {}
    virtual void didSet() {}

private:
    T value_;
    Signal<T> changes_;
};

// The concrete observable used for plain fields.
template <class T> class Published final : public Observable<T>
{
public:
    using Observable<T>::Observable;
};

} // namespace tavimor
