// A store: one immutable state changed only by reducers, with listeners.
#pragma once

#include "platform/pages/action.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::pages {

// Unsubscribes when destroyed or reset. Safe to outlive the store.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }
  void reset() {
    if (auto c = std::exchange(cancel_, nullptr))
      c();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

// Action type -> pure function (old state, action) -> new state.
template <class S>
class ReducerTable {
 public:
  using Reducer = std::function<S(const S&, const Action&)>;

  ReducerTable& on(std::string type, Reducer r) {
    table_[std::move(type)] = std::move(r);
    return *this;
  }
  bool handles(const std::string& type) const { return table_.count(type) != 0; }
  // The new state, or nothing when no reducer takes this action type.
  std::optional<S> reduce(const S& state, const Action& a) const {
    auto it = table_.find(a.type);
    if (it == table_.end())
      return std::nullopt;
    return it->second(state, a);
  }
  bool empty() const { return table_.empty(); }

 private:
  std::map<std::string, Reducer> table_;
};

// Holds the state behind a shared pointer, so a snapshot taken by a listener
// stays valid while a nested dispatch replaces it. Listeners run in
// subscription order after every change; one added or removed during a
// notification takes effect from the next one.
template <class S>
class Store : public std::enable_shared_from_this<Store<S>> {
 public:
  using Reduce = std::function<std::optional<S>(const S&, const Action&)>;
  using Listener = std::function<void()>;

  Store(S initial, ReducerTable<S> reducers)
      : state_(std::make_shared<const S>(std::move(initial))),
        reduce_([t = std::move(reducers)](const S& s, const Action& a) { return t.reduce(s, a); }) {
  }
  Store(S initial, Reduce reduce)
      : state_(std::make_shared<const S>(std::move(initial))), reduce_(std::move(reduce)) {}

  const S& state() const { return *state_; }
  std::shared_ptr<const S> snapshot() const { return state_; }

  // Runs the reducer; returns whether one took the action. An action that no
  // reducer knows leaves the state unchanged and notifies nobody. A reducer
  // that throws (a payload of the wrong type) leaves the state as it was.
  bool dispatch(const Action& a) {
    std::optional<S> next = reduce_(*state_, a);
    if (!next)
      return false;
    setState(std::move(*next));
    return true;
  }

  // Replaces the state outright and notifies (used when another store feeds this one).
  void setState(S next) {
    state_ = std::make_shared<const S>(std::move(next));
    notify();
  }

  Subscription subscribe(Listener l) {
    auto entry = std::make_shared<Entry>(Entry{std::move(l), true});
    listeners_.push_back(entry);
    std::weak_ptr<Entry> weak = entry;
    std::weak_ptr<Store> self = this->weak_from_this();
    return Subscription([weak, self] {
      if (auto e = weak.lock())
        e->live = false;
      if (auto s = self.lock())
        s->prune();
    });
  }
  std::size_t listenerCount() const {
    std::size_t n = 0;
    for (auto& e : listeners_)
      n += e->live ? 1 : 0;
    return n;
  }

 private:
  struct Entry {
    Listener fn;
    bool live;
  };
  void notify() {
    auto copy = listeners_;
    for (auto& e : copy)
      if (e->live)
        e->fn();
  }
  void prune() {
    std::erase_if(listeners_, [](const std::shared_ptr<Entry>& e) { return !e->live; });
  }

  std::shared_ptr<const S> state_;
  Reduce reduce_;
  std::vector<std::shared_ptr<Entry>> listeners_;
};

template <class S>
std::shared_ptr<Store<S>> makeStore(S initial, ReducerTable<S> reducers) {
  return std::make_shared<Store<S>>(std::move(initial), std::move(reducers));
}

// The connection rule between the global store and a page whose state carries
// the global fields `themeMode` and `loginStatus`: the page takes a copy of its
// state; when both fields already equal the global ones the copy is used as it
// is, otherwise it takes the global theme mode and login status ("disconnected"
// when the global one is absent or empty). The page is given the copy on every
// change of the global state, so it re-renders each time.
template <class PS, class GS>
concept CarriesGlobalFields = requires(PS p, const GS& g) {
  p.themeMode = g.themeMode;
  p.themeMode == g.themeMode;
  p.loginStatus;
  g.loginStatus;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class L>
auto loginStatusOrDefault(const L& v) {
  if constexpr (IsOptional<L>::value) {
    using V = typename L::value_type;
    if (!v || v->empty())
      return V("disconnected");
    return *v;
  } else {
    if (v.empty())
      return L("disconnected");
    return v;
  }
}
}  // namespace detail

template <class PS, class GS>
requires CarriesGlobalFields<PS, GS> PS withGlobalFields(const PS& pageState, const GS& global) {
  PS clone = pageState;
  auto login = detail::loginStatusOrDefault(global.loginStatus);
  if (clone.themeMode == global.themeMode && clone.loginStatus == login)
    return clone;
  clone.themeMode = global.themeMode;
  clone.loginStatus = login;
  return clone;
}

}  // namespace platform::pages
