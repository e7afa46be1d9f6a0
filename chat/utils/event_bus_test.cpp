#include "utils/event_bus.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/async/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CallLog = std::vector<std::string>;

// A listener that records "<tag>:<name>" on every call.
EventBus::Callback recorder(CallLog& log, std::string tag) {
  return [&log, tag](const QString& name, const std::any&, const std::any&) {
    log.push_back(tag + ":" + name.toStdString());
  };
}

TEST(EventBus, DeliversInRegistrationOrderWithEachContext) {
  EventBus bus;
  std::vector<std::string> seen;
  auto cb = [&](const QString&, const std::any& payload, const std::any& ctx) {
    const std::string who = ctx.has_value() ? std::any_cast<std::string>(ctx) : "null";
    seen.push_back(who + "=" + std::to_string(std::any_cast<int>(payload)));
  };
  bus.addEvent("A", cb, std::string("first"));
  bus.addEvent("A", cb);  // no context: null
  bus.addEvent("A", cb, std::string("third"));
  bus.addEvent("a", cb, std::string("other-case"));
  bus.commit("A", 7);
  EXPECT_EQ(seen, (std::vector<std::string>{"first=7", "null=7", "third=7"}));
}

TEST(EventBus, EveryListenerGetsTheCommittersOneObject) {
  EventBus bus;
  std::vector<const void*> addresses;
  auto cb = [&](const QString&, const std::any& payload, const std::any&) {
    addresses.push_back(std::any_cast<std::vector<int>>(&payload));
  };
  bus.addEvent("list", cb);
  bus.addEvent("list", cb);
  const std::any payload = std::vector<int>(1000, 1);
  bus.commit("list", payload);
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(addresses[0], std::any_cast<std::vector<int>>(&payload));
  EXPECT_EQ(addresses[1], addresses[0]);
}

TEST(EventBus, RegistrationTable) {
  struct Case {
    const char* what;
    std::function<void(EventBus&, CallLog&)> act;
    CallLog expected;
  };
  const std::vector<Case> cases = {
      {"nobody registered: no effect", [](EventBus& b, CallLog&) { b.commit("nobody", 1); }, {}},
      {"empty name: nothing registered, nothing delivered",
       [](EventBus& b, CallLog& l) {
         EXPECT_EQ(b.addEvent("", recorder(l, "x")), 0u);
         b.commit("");
         EXPECT_EQ(b.listenerCount(""), 0u);
       },
       {}},
      {"same callback twice: called twice; one removal leaves one",
       [](EventBus& b, CallLog& l) {
         auto cb = recorder(l, "x");
         const auto h1 = b.addEvent("A", cb);
         b.addEvent("A", cb);
         b.commit("A");
         b.removeEvent("A", h1);
         b.commit("A");
       },
       {"x:A", "x:A", "x:A"}},
      {"removing an unknown handle or name changes nothing",
       [](EventBus& b, CallLog& l) {
         const auto h = b.addEvent("A", recorder(l, "x"));
         b.removeEvent("A", h + 100);
         b.removeEvent("B", h);
         b.removeEvent("", h);
         b.commit("A");
       },
       {"x:A"}},
      {"a late listener does not see an earlier commit",
       [](EventBus& b, CallLog& l) {
         b.addEvent("A", recorder(l, "early"));
         b.commit("A");
         b.addEvent("A", recorder(l, "late"));
       },
       {"early:A"}},
      {"a listener of A committing B: all of B before the next of A",
       [](EventBus& b, CallLog& l) {
         b.addEvent("A", [&](const QString&, const std::any&, const std::any&) {
           l.push_back("a1");
           b.commit("B");
         });
         b.addEvent("A", recorder(l, "a2"));
         b.addEvent("B", recorder(l, "b1"));
         b.addEvent("B", recorder(l, "b2"));
         b.commit("A");
       },
       {"a1", "b1:B", "b2:B", "a2:A"}},
      {"a listener re-committing its own name is re-entrant",
       [](EventBus& b, CallLog& l) {
         b.addEvent("A", [&](const QString&, const std::any& p, const std::any&) {
           l.push_back("n" + std::to_string(std::any_cast<int>(p)));
           if (std::any_cast<int>(p) < 2)
             b.commit("A", std::any_cast<int>(p) + 1);
         });
         b.addEvent("A", recorder(l, "tail"));
         b.commit("A", 0);
       },
       {"n0", "n1", "n2", "tail:A", "tail:A", "tail:A"}},
      {"a listener may change the listeners of another name",
       [](EventBus& b, CallLog& l) {
         b.addEvent("A", [&](const QString&, const std::any&, const std::any&) {
           b.addEvent("B", recorder(l, "added"));
         });
         b.addEvent("A", recorder(l, "a2"));
         b.commit("A");
         b.commit("B");
       },
       {"a2:A", "added:B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventBus bus;
    CallLog log;
    c.act(bus, log);
    EXPECT_EQ(log, c.expected);
  }
}

TEST(EventBus, AThrowingListenerEndsTheDeliveryAndReachesTheCommitter) {
  EventBus bus;
  CallLog log;
  bus.addEvent("A", recorder(log, "before"));
  bus.addEvent("A", [](const QString&, const std::any&, const std::any&) {
    throw std::runtime_error("listener failed");
  });
  bus.addEvent("A", recorder(log, "after"));
  EXPECT_THROW(bus.commit("A"), std::runtime_error);
  EXPECT_EQ(log, CallLog{"before:A"});
  // The bus is still usable, and the failure did not remove anyone.
  EXPECT_EQ(bus.listenerCount("A"), 3u);
}

TEST(EventBus, ChangingTheDeliveredNameFailsDetectably) {
  struct Case {
    const char* what;
    bool remove;  // else add
    bool self;    // remove itself, else a later listener
  };
  for (const Case c :
       {Case{"adds under its own name", false, false}, Case{"removes itself", true, true},
        Case{"removes a later listener", true, false}}) {
    SCOPED_TRACE(c.what);
    EventBus bus;
    CallLog log;
    EventBus::Handle self = 0, later = 0;
    self = bus.addEvent("A", [&](const QString&, const std::any&, const std::any&) {
      log.push_back("changer");
      if (!c.remove)
        bus.addEvent("A", recorder(log, "new"));
      else
        bus.removeEvent("A", c.self ? self : later);
    });
    later = bus.addEvent("A", recorder(log, "later"));
    EXPECT_THROW(bus.commit("A"), ConcurrentModificationError);
    EXPECT_EQ(log, CallLog{"changer"});
    // The change itself took effect.
    const std::size_t expected = c.remove ? 1u : 3u;
    EXPECT_EQ(bus.listenerCount("A"), expected);
  }
}

TEST(EventBus, AsyncListenersAreNotAwaitedAndTheirFailuresGoToTheHandler) {
  platform::async::testing::app();
  platform::async::ManualClock clock;
  platform::async::Clock::setCurrent(&clock);
  std::vector<std::string> errors;
  platform::async::setUnhandledHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      errors.push_back(ex.what());
    }
  });
  {
    EventBus bus;
    CallLog log;
    bus.addAsyncEvent("A", [&](QString name, std::any payload, std::any) -> QCoro::Task<void> {
      log.push_back("start:" + name.toStdString());
      co_await platform::async::sleepFor(10);
      log.push_back("resumed:" + std::to_string(std::any_cast<int>(payload)));
      throw std::runtime_error("async failure");
    });
    bus.addEvent("A", recorder(log, "sync"));
    {
      const std::any payload = 5;
      bus.commit("A", payload);
    }  // the committer's payload is gone before the async listener resumes
    EXPECT_EQ(log, (CallLog{"start:A", "sync:A"}));
    clock.advance(10);
    EXPECT_EQ(log, (CallLog{"start:A", "sync:A", "resumed:5"}));
    EXPECT_EQ(errors, std::vector<std::string>{"async failure"});
  }
  platform::async::setUnhandledHandler(nullptr);
  platform::async::Clock::setCurrent(nullptr);
}

}  // namespace
