// The page framework: pages and components that wire an immutable state, a
// reducer table, an effect table and a view; slots that embed components
// through connectors; lifecycle effects; connection to other stores.
//
//   struct CounterState { int n = 0; };
//   class CounterView : public View<CounterState> {
//     void build() override { ... create child widgets once ... }
//     void render(const CounterState& s) override { label_->setNum(s.n); }
//   };
//   auto page = std::make_shared<Page<CounterState>>();
//   page->initState = [](const QVariantMap&) { return CounterState{}; };
//   page->reducers.on("inc", [](const CounterState& s, const Action&) { ... });
//   page->effects.on("load", [](const Action&, Context<CounterState> ctx) -> QCoro::Task<> {
//     co_await sleepFor(100);
//     ctx.dispatch(makeAction("inc"));   // dropped if the page has gone
//   });
//   page->view = viewOf<CounterView>();
//   View<CounterState>* w = page->build(args);   // the page's widget owns everything
//
// An action dispatched anywhere in a page goes first to every reducer of the
// page and of its components (each on its own sub-state), then to every effect
// of the page and its components that names its type. Whenever a reducer took
// the action, every view of the page renders the new state: views are built
// once and only updated, so the widget tree stays as it is unless a view
// changes it itself.
#pragma once

#include "platform/async/spawn.h"
#include "platform/pages/action.h"
#include "platform/pages/store.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::pages {

namespace detail {
// What every context of one page instance shares: the page's dispatch and
// whether the page is still there.
struct PageCore {
  bool alive = true;
  std::function<void(const Action&)> dispatch;
  QPointer<QWidget> widget;  // the page's root view
};
}  // namespace detail

// Handed to effects and views. Copyable; keeps no widget alive. After the page
// is disposed, dispatch does nothing and state() gives the last state.
template <class S>
class Context {
 public:
  Context() = default;
  Context(std::shared_ptr<detail::PageCore> core, std::function<S()> get)
      : core_(std::move(core)), get_(std::move(get)) {}

  S state() const { return get_(); }
  void dispatch(const Action& a) const {
    if (core_ && core_->alive && core_->dispatch)
      core_->dispatch(a);
  }
  bool isAlive() const { return core_ && core_->alive; }
  // The page's root widget (null once it is gone): the way to the window's navigator.
  QWidget* widget() const { return core_ ? core_->widget.data() : nullptr; }

 private:
  std::shared_ptr<detail::PageCore> core_;
  std::function<S()> get_;
};

// Action type -> effect. An effect may be a plain function or a coroutine
// returning QCoro::Task<>; a coroutine runs detached, its errors reach
// platform::async's unhandled handler. Its arguments stay valid across co_await.
template <class S>
class EffectTable {
 public:
  using Effect = std::function<void(const Action&, const Context<S>&)>;

  template <class F>
  EffectTable& on(std::string type, F f) {
    using R = std::invoke_result_t<F&, const Action&, const Context<S>&>;
    if constexpr (std::is_void_v<R>) {
      table_[std::move(type)] = std::move(f);
    } else {
      table_[std::move(type)] = [f = std::move(f)](const Action& a, const Context<S>& c) {
        platform::async::spawn([f, a, c]() { return f(a, c); });
      };
    }
    return *this;
  }
  bool handles(const std::string& type) const { return table_.count(type) != 0; }
  void run(const Action& a, const Context<S>& c) const {
    auto it = table_.find(a.type);
    if (it != table_.end())
      it->second(a, c);
  }

 private:
  std::map<std::string, Effect> table_;
};

template <class S>
class View;
template <class S>
class Component;

// Reads a component's sub-state from its host's state and writes it back.
// Without `set`, the component's reducers cannot change the host's state.
// `get` copies the sub-state (and Context::state() copies too): keep large
// collections behind a shared pointer or a Qt model so a copy stays cheap.
template <class P, class C>
struct Connector {
  std::function<C(const P&)> get;
  std::function<void(P&, const C&)> set;
};

namespace detail {

// A built view tree for one page instance (type-erased per host state).
template <class P>
struct MountBase {
  virtual ~MountBase() = default;
  virtual void render(const P& state) = 0;
  virtual QWidget* widget() const = 0;
};

// A component bound into a host through a connector (type-erased per host state).
template <class P>
struct SlotBase {
  virtual ~SlotBase() = default;
  virtual bool reduce(P& state, const Action& a) const = 0;
  virtual void runEffects(const Action& a,
                          const std::shared_ptr<PageCore>& core,
                          const std::function<P()>& get) const = 0;
  virtual std::unique_ptr<MountBase<P>> mount(const std::shared_ptr<PageCore>& core,
                                              const std::function<P()>& get) const = 0;
};

template <class S>
struct Mount final : MountBase<S> {
  QPointer<View<S>> view;
  std::vector<std::pair<std::string, std::unique_ptr<MountBase<S>>>> children;
  void render(const S& state) override {
    for (auto& [name, child] : children)
      child->render(state);
    if (view)
      view->render(state);
  }
  QWidget* widget() const override { return view.data(); }
};

template <class P, class C>
struct SlotMount final : MountBase<P> {
  Connector<P, C> connector;
  std::unique_ptr<MountBase<C>> inner;
  void render(const P& state) override { inner->render(connector.get(state)); }
  QWidget* widget() const override { return inner->widget(); }
};

}  // namespace detail

namespace detail {
// Ends the page instance that `root` owns, if any (its lifecycle end runs now).
void endPageOf(QWidget* root);
}  // namespace detail

// A view renders from the state it is handed. build() runs once, after the
// views of the slots exist (take them with slot()); render() runs at once and
// after every state change and should only update the widgets it has.
template <class S>
class View : public QWidget {
 public:
  explicit View(QWidget* parent = nullptr) : QWidget(parent) {}
  // A page's root ends its page before the widget's own teardown: closing the window moves the
  // focus, and a handler of that would otherwise dispatch into views already destroyed.
  ~View() override {
    if (ctx_.widget() == this)
      detail::endPageOf(this);
  }
  virtual void build() {}
  virtual void render(const S& state) = 0;

  const Context<S>& context() const { return ctx_; }
  void dispatch(const Action& a) const { ctx_.dispatch(a); }
  // The widget of a slot's component (null for an unknown name).
  QWidget* slot(const std::string& name) const {
    auto it = slots_.find(name);
    return it == slots_.end() ? nullptr : it->second.data();
  }

 private:
  friend class Component<S>;
  Context<S> ctx_;
  std::map<std::string, QPointer<QWidget>> slots_;
};

template <class S, class V>
std::function<View<S>*()> viewOf() {
  return [] { return new V(); };
}

// A piece of screen with its own state type; also the base of Page.
// Create with std::make_shared and fill in before the first build.
template <class S>
class Component : public std::enable_shared_from_this<Component<S>> {
 public:
  virtual ~Component() = default;

  ReducerTable<S> reducers;
  EffectTable<S> effects;
  std::function<View<S>*()> view;

  // Embeds `component` in the slot `name`, its state read through `connector`.
  template <class C>
  Component& addSlot(std::string name,
                     std::type_identity_t<std::shared_ptr<const Component<C>>> component,
                     Connector<S, C> connector) {
    slots_.emplace_back(std::move(name),
                        std::make_shared<Binding<C>>(std::move(component), std::move(connector)));
    return *this;
  }

  // Framework internals, public so hosts of other state types can reach them.
  bool reduceAll(S& state, const Action& a) const {
    bool took = false;
    if (auto next = reducers.reduce(state, a)) {
      state = std::move(*next);
      took = true;
    }
    for (auto& [name, slot] : slots_)
      took = slot->reduce(state, a) || took;
    return took;
  }
  void runEffectsAll(const Action& a,
                     const std::shared_ptr<detail::PageCore>& core,
                     const std::function<S()>& get) const {
    effects.run(a, Context<S>(core, get));
    for (auto& [name, slot] : slots_)
      slot->runEffects(a, core, get);
  }
  std::unique_ptr<detail::Mount<S>> mountAll(const std::shared_ptr<detail::PageCore>& core,
                                             const std::function<S()>& get) const {
    auto m = std::make_unique<detail::Mount<S>>();
    for (auto& [name, slot] : slots_)
      m->children.emplace_back(name, slot->mount(core, get));
    if (view) {
      View<S>* v = view();
      v->ctx_ = Context<S>(core, get);
      for (auto& [name, child] : m->children)
        v->slots_[name] = child->widget();
      m->view = v;
      v->build();
      // A slot widget the view did not place goes under the view, so it is
      // owned and freed with the page.
      for (auto& [name, child] : m->children)
        if (QWidget* w = child->widget(); w && !w->parentWidget())
          w->setParent(v);
      v->render(get());
    }
    return m;
  }

 private:
  template <class C>
  struct Binding final : detail::SlotBase<S> {
    Binding(std::shared_ptr<const Component<C>> c, Connector<S, C> conn)
        : component(std::move(c)), connector(std::move(conn)) {}
    bool reduce(S& state, const Action& a) const override {
      C sub = connector.get(state);
      if (!component->reduceAll(sub, a))
        return false;
      if (connector.set)
        connector.set(state, sub);
      return true;
    }
    void runEffects(const Action& a,
                    const std::shared_ptr<detail::PageCore>& core,
                    const std::function<S()>& get) const override {
      component->runEffectsAll(a, core, subGetter(get));
    }
    std::unique_ptr<detail::MountBase<S>> mount(const std::shared_ptr<detail::PageCore>& core,
                                                const std::function<S()>& get) const override {
      auto m = std::make_unique<detail::SlotMount<S, C>>();
      m->connector = connector;
      m->inner = component->mountAll(core, subGetter(get));
      return m;
    }
    std::function<C()> subGetter(const std::function<S()>& get) const {
      return [get, g = connector.get] { return g(get()); };
    }
    std::shared_ptr<const Component<C>> component;
    Connector<S, C> connector;
  };

  std::vector<std::pair<std::string, std::shared_ptr<detail::SlotBase<S>>>> slots_;
};

// Anything that can be shown under a route: builds a fresh widget per visit.
class PageBase {
 public:
  virtual ~PageBase() = default;
  // The page's root widget, owning the page instance; deleting it disposes the page.
  virtual QWidget* buildWidget(const QVariantMap& args, QWidget* parent = nullptr) const = 0;
};

namespace detail {
// Ties a page instance's lifetime to its root widget.
class InstanceHolder : public QObject {
 public:
  InstanceHolder(QObject* parent, std::function<void()> onDispose);
  ~InstanceHolder() override;

 private:
  std::function<void()> onDispose_;
};
}  // namespace detail

// A component with an initial-state function, built as a page of its own with
// a store per visit. A page also fits a slot of another page (as a component).
template <class S>
class Page : public Component<S>, public PageBase {
 public:
  std::function<S(const QVariantMap& args)> initState;

  // Feeds another store into every instance of this page: on each change of
  // `other`, the page's state becomes update(pageState, otherState).
  template <class O>
  void connectExtraStore(std::shared_ptr<Store<O>> other,
                         std::function<S(const S&, const O&)> update) {
    extras_.push_back([other, update](const std::shared_ptr<Store<S>>& store) {
      std::weak_ptr<Store<S>> weak = store;
      return other->subscribe([weak, other, update] {
        if (auto s = weak.lock())
          s->setState(update(s->state(), other->state()));
      });
    });
  }

  // Builds an instance: its store, the views of the page and its slots, and
  // then the lifecycle start. The returned view owns the instance.
  View<S>* build(const QVariantMap& args = {}, QWidget* parent = nullptr) const {
    auto self = std::static_pointer_cast<const Component<S>>(this->shared_from_this());
    auto instance = std::make_shared<Instance>();
    instance->page = self;
    instance->store = makeStore<S>(initState ? initState(args) : S{}, ReducerTable<S>{});
    instance->core = std::make_shared<detail::PageCore>();
    std::weak_ptr<Instance> weak = instance;
    std::function<S()> get = [store = instance->store] { return store->state(); };
    instance->get = get;
    instance->core->dispatch = [weak](const Action& a) {
      if (auto i = weak.lock())
        i->dispatch(a);
    };
    instance->renderSub = instance->store->subscribe([weak] {
      if (auto i = weak.lock(); i && i->mount && i->core->alive)
        i->render();
    });
    instance->mount = self->mountAll(instance->core, get);
    View<S>* root = instance->mount->view.data();
    if (!root) {
      // A page without a view still needs a widget to own it.
      throw std::logic_error("page has no view");
    }
    if (parent)
      root->setParent(parent);
    instance->core->widget = root;
    for (auto& extra : extras_)
      instance->extraSubs.push_back(extra(instance->store));
    new detail::InstanceHolder(root, [instance] { instance->dispose(); });
    instance->dispatch(makeAction(Lifecycle::initState));
    return root;
  }

  QWidget* buildWidget(const QVariantMap& args, QWidget* parent) const override {
    return build(args, parent);
  }

 private:
  struct Instance {
    std::shared_ptr<const Component<S>> page;
    std::shared_ptr<Store<S>> store;
    std::shared_ptr<detail::PageCore> core;
    std::function<S()> get;
    std::unique_ptr<detail::Mount<S>> mount;
    Subscription renderSub;
    std::vector<Subscription> extraSubs;

    bool rendering = false;
    bool renderAgain = false;

    // The views render from a snapshot of their own: a widget's signal during
    // a render can dispatch, and the new state would free the one the
    // remaining views are reading. Such a change renders once this pass is
    // done, with the newest state, so no view ends on an older one.
    void render() {
      if (rendering) {
        renderAgain = true;
        return;
      }
      rendering = true;
      struct Done {
        Instance* i;
        ~Done() { i->rendering = false; }
      } done{this};
      do {
        renderAgain = false;
        const std::shared_ptr<const S> shown = store->snapshot();
        mount->render(*shown);
      } while (renderAgain && mount && core->alive);
    }

    void dispatch(const Action& a) {
      if (!core->alive)
        return;
      S next = store->state();
      if (page->reduceAll(next, a))
        store->setState(std::move(next));
      page->runEffectsAll(a, core, get);
    }
    void dispose() {
      if (!core->alive)
        return;
      extraSubs.clear();
      renderSub.reset();
      page->runEffectsAll(makeAction(Lifecycle::dispose), core, get);
      core->alive = false;
      mount.reset();
    }
  };

  std::vector<std::function<Subscription(const std::shared_ptr<Store<S>>&)>> extras_;
};

// Connects the global store to a page whose state carries the global fields
// (see withGlobalFields); for any other page it does nothing.
template <class S, class G>
void connectGlobalStore(Page<S>& page, const std::shared_ptr<Store<G>>& global) {
  if constexpr (CarriesGlobalFields<S, G>)
    page.template connectExtraStore<G>(
        global, [](const S& s, const G& g) { return withGlobalFields(s, g); });
}

}  // namespace platform::pages
