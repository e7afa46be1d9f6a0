#include "platform/realtime/realtime_thread.h"

#include <dbus/dbus.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::realtime {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
// The service checks the caller and the thread before it answers; a second is plenty.
constexpr int kCallMs = 2000;
// The most of a text from the bus that goes into an answer (and so into a log line).
constexpr size_t kTextMost = 160;

// A text from the bus as one line of at most kTextMost bytes: control characters (line breaks
// among them) become spaces, and a longer text is cut on a character's boundary.
std::string one_line(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      c = ' ';
  }
  if (s.size() > kTextMost) {
    size_t cut = kTextMost;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xc0) == 0x80)
      --cut;
    s.resize(cut);
    s += "...";
  }
  return s;
}

// A private connection to the system bus for one request: requests are rare (a thread's
// start) and a shared connection would tie this layer to whoever else uses the bus.
class Bus {
 public:
  Bus() {
    dbus_error_init(&err_);
    conn_ = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err_);
    if (conn_)
      dbus_connection_set_exit_on_disconnect(conn_, FALSE);
  }
  ~Bus() {
    if (conn_) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
    dbus_error_free(&err_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  bool open() const { return conn_ != nullptr; }
  // The last failure, as the bus said it (one line).
  std::string error() const {
    return one_line(err_.message ? err_.message : err_.name ? err_.name : "no answer");
  }

  // Sends `m` (taken) and waits for the answer; null on a failure (see error()).
  DBusMessage* call(DBusMessage* m) {
    if (!m)
      return nullptr;
    dbus_error_free(&err_);
    dbus_error_init(&err_);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(conn_, m, kCallMs, &err_);
    dbus_message_unref(m);
    return r;
  }

  // The service's property `name` as a number within [least, most] (it gives them as int32 or
  // int64; an unsigned one is read too): empty where it is, else why not. `unreached` opens
  // the text where the service gave no answer at all.
  std::string number(const char* name,
                     int64_t least,
                     int64_t most,
                     const char* unreached,
                     int64_t* out) {
    DBusMessage* m =
        dbus_message_new_method_call(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    const char* iface = kService;
    if (!m || !dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                                        DBUS_TYPE_INVALID)) {
      if (m)
        dbus_message_unref(m);
      return "RealtimeKit: out of memory";
    }
    DBusMessage* r = call(m);
    if (!r)
      return std::string(unreached) + " (" + error() + ")";
    const std::string what = std::string("RealtimeKit's ") + name;
    std::string why;
    DBusMessageIter it, v;
    if (!dbus_message_iter_init(r, &it) ||
        dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) {
      why = what + " comes in an answer of type '" + one_line(dbus_message_get_signature(r)) +
            "', not a variant";
    } else {
      dbus_message_iter_recurse(&it, &v);
      const int type = dbus_message_iter_get_arg_type(&v);
      DBusBasicValue x{};
      if (type == DBUS_TYPE_INT32 || type == DBUS_TYPE_INT64 || type == DBUS_TYPE_UINT32 ||
          type == DBUS_TYPE_UINT64)
        dbus_message_iter_get_basic(&v, &x);
      // Held wide enough for any of the four, so no answer wraps into the range.
      long double n = 0;
      switch (type) {
        case DBUS_TYPE_INT32:
          n = x.i32;
          break;
        case DBUS_TYPE_INT64:
          n = static_cast<long double>(x.i64);
          break;
        case DBUS_TYPE_UINT32:
          n = x.u32;
          break;
        case DBUS_TYPE_UINT64:
          n = static_cast<long double>(x.u64);
          break;
        default: {
          char* sig = dbus_message_iter_get_signature(&v);
          why = what + " is of type '" + one_line(sig) + "', not a number";
          dbus_free(sig);
        }
      }
      if (why.empty()) {
        const std::string said = type == DBUS_TYPE_UINT64   ? std::to_string(x.u64)
                                 : type == DBUS_TYPE_UINT32 ? std::to_string(x.u32)
                                 : type == DBUS_TYPE_INT64  ? std::to_string(x.i64)
                                                            : std::to_string(x.i32);
        if (n < static_cast<long double>(least) || n > static_cast<long double>(most))
          why = what + " " + said +
                (most == std::numeric_limits<int64_t>::max()
                     ? " is below " + std::to_string(least)
                     : " is out of range (" + std::to_string(least) + " to " +
                           std::to_string(most) + ")");
        else
          *out = static_cast<int64_t>(n);
      }
    }
    dbus_message_unref(r);
    return why;
  }

  DBusConnection* conn_ = nullptr;
  DBusError err_;
};

Outcome refused(const std::string& why) {
  Outcome o;
  o.how = why;
  return o;
}

// The method on the thread: `value` is appended as a uint32 (a priority) or an int32 (a nice
// value), as the service's signatures want. Empty where the service answered as it does (with
// nothing), else why not.
std::string ask(Bus& bus, const char* method, pid_t tid, int value, bool unsigned_value) {
  DBusMessage* m = dbus_message_new_method_call(kService, kPath, kService, method);
  const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
  const dbus_uint32_t u = static_cast<dbus_uint32_t>(value);
  const dbus_int32_t i = value;
  const bool built =
      m && (unsigned_value ? dbus_message_append_args(m, DBUS_TYPE_UINT64, &thread,
                                                      DBUS_TYPE_UINT32, &u, DBUS_TYPE_INVALID)
                           : dbus_message_append_args(m, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32,
                                                      &i, DBUS_TYPE_INVALID));
  if (!built) {
    if (m)
      dbus_message_unref(m);
    return "RealtimeKit: out of memory";
  }
  DBusMessage* r = bus.call(m);
  if (!r)
    return "RealtimeKit refused: " + bus.error();
  const std::string body = one_line(dbus_message_get_signature(r));
  dbus_message_unref(r);
  if (!body.empty())
    return "RealtimeKit's answer carries '" + body + "', not the service's empty one";
  return {};
}

bool thread_alive(pid_t tid) {
  struct stat st {};
  return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

// The thread's policy without the reset-on-fork flag, or -1 where it cannot be read.
int policy_of(pid_t tid) {
  const int policy = sched_getscheduler(tid);
  return policy < 0 ? -1 : policy & ~SCHED_RESET_ON_FORK;
}

bool is_realtime(int policy) {
  return policy == SCHED_RR || policy == SCHED_FIFO;
}

Outcome ask_realtime(pid_t tid, int priority) {
  if (!thread_alive(tid))
    return refused("the thread has ended");
  Bus bus;
  if (!bus.open())
    return refused("no system bus for RealtimeKit (" + bus.error() + ")");
  int64_t most = 0;
  if (std::string why = bus.number("MaxRealtimePriority", 1, sched_get_priority_max(SCHED_RR),
                                   "RealtimeKit not reached", &most);
      !why.empty())
    return refused(why);
  int64_t rttime = 0;
  if (std::string why =
          bus.number("RTTimeUSecMax", kRttimeFloorUs, std::numeric_limits<int64_t>::max(),
                     "RealtimeKit gives no RTTimeUSecMax", &rttime);
      !why.empty())
    return refused(why);
  {
    // The service grants real-time only to a process that a runaway thread cannot freeze: its
    // RLIMIT_RTTIME at most the service's own. Lowered to that and no further (the floor above
    // keeps a service's tiny one from having the kernel kill us), and never raised. Only the
    // asking thread below touches it, one request at a time.
    rlimit rl{};
    if (getrlimit(RLIMIT_RTTIME, &rl) != 0)
      return refused(std::string("RLIMIT_RTTIME unreadable: ") + strerror(errno));
    const auto limit = static_cast<rlim_t>(rttime);
    if (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > limit) {
      rl.rlim_max = limit;
      rl.rlim_cur = std::min(rl.rlim_cur, limit);
      if (setrlimit(RLIMIT_RTTIME, &rl) != 0)
        return refused(std::string("RLIMIT_RTTIME not lowered: ") + strerror(errno));
    }
  }
  const int asked = std::clamp<int>(priority, 1, static_cast<int>(most));
  if (std::string why = ask(bus, "MakeThreadRealtime", tid, asked, true); !why.empty())
    return refused(why);
  // Believed only where the thread itself shows it.
  const int policy = policy_of(tid);
  sched_param p{};
  if (!is_realtime(policy) || sched_getparam(tid, &p) != 0 || p.sched_priority < 1)
    return refused("RealtimeKit answered, but the thread does not run real-time (policy " +
                   std::to_string(policy) + ")");
  Outcome o;
  o.ok = true;
  o.how = "through RealtimeKit";
  o.priority = p.sched_priority;
  return o;
}

Outcome ask_high_priority(pid_t tid, int nice) {
  if (!thread_alive(tid))
    return refused("the thread has ended");
  // A real-time grant that came late is kept: the service's nice raise would undo it.
  if (is_realtime(policy_of(tid)))
    return refused("the thread runs real-time already");
  Bus bus;
  if (!bus.open())
    return refused("no system bus for RealtimeKit (" + bus.error() + ")");
  int64_t least = 0;
  if (std::string why = bus.number("MinNiceLevel", -20, 19, "RealtimeKit not reached", &least);
      !why.empty())
    return refused(why);
  const int asked = std::max(nice, static_cast<int>(least));
  if (std::string why = ask(bus, "MakeThreadHighPriority", tid, asked, false); !why.empty())
    return refused(why);
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0 || now > asked)
    return refused("RealtimeKit answered, but the thread runs at nice " + std::to_string(now) +
                   ", not " + std::to_string(asked));
  Outcome o;
  o.ok = true;
  o.how = "through RealtimeKit";
  o.priority = now;
  return o;
}

// The requests to the service, one at a time on a thread of their own, so that a service that
// is slow or never answers costs the asking thread kAnswerWaitMs at the most. Never destroyed:
// a request left pending may still run while the process exits.
class Asker {
 public:
  struct Request {
    std::function<Outcome()> run;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool left = false;  // the caller went on; the outcome goes to `late`
    Outcome outcome;
    Late late;
  };

  static Asker& get() {
    static Asker* asker = new Asker;
    return *asker;
  }

  Outcome submit(std::function<Outcome()> run, Late late) {
    auto r = std::make_shared<Request>();
    r->run = std::move(run);
    r->late = std::move(late);
    const auto now = std::chrono::steady_clock::now();
    bool service_silent = false;
    {
      std::lock_guard<std::mutex> g(m_);
      if (!started_) {
        std::thread([this] { serve(); }).detach();
        started_ = true;
      }
      // While an earlier request waits for its answer past the wait, the service is not
      // answering: this one waits for nothing.
      service_silent = unanswered_ > 0;
      queue_.push_back(r);
    }
    cv_.notify_all();
    std::unique_lock<std::mutex> l(r->m);
    if (!service_silent)
      r->cv.wait_until(l, now + std::chrono::milliseconds(kAnswerWaitMs), [&] { return r->done; });
    if (r->done)
      return r->outcome;
    r->left = true;
    {
      std::lock_guard<std::mutex> g(m_);
      ++unanswered_;
    }
    Outcome o;
    o.pending = true;
    o.how = service_silent ? "RealtimeKit has not answered an earlier request yet; asked on "
                             "in the background"
                           : "RealtimeKit has not answered in " + std::to_string(kAnswerWaitMs) +
                                 " ms; asked on in the background";
    return o;
  }

  bool wait_idle(int ms) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return queue_.empty() && !busy_; });
  }

 private:
  void serve() {
    for (;;) {
      std::shared_ptr<Request> r;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return !queue_.empty(); });
        r = queue_.front();
        queue_.pop_front();
        busy_ = true;
      }
      const Outcome o = r->run();
      Late late;
      bool left = false;
      {
        std::lock_guard<std::mutex> g(r->m);
        r->outcome = o;
        r->done = true;
        left = r->left;
        late = std::move(r->late);
      }
      r->cv.notify_all();
      if (left && late)
        late(o);
      {
        std::lock_guard<std::mutex> g(m_);
        busy_ = false;
        if (left)
          --unanswered_;
      }
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool started_ = false;
  bool busy_ = false;
  int unanswered_ = 0;  // requests whose callers went on before the answer came
};

}  // namespace

Outcome rtkit_make_thread_realtime(pid_t tid, int priority, Late late) {
  return Asker::get().submit([tid, priority] { return ask_realtime(tid, priority); },
                             std::move(late));
}

Outcome rtkit_make_thread_high_priority(pid_t tid, int nice, Late late) {
  return Asker::get().submit([tid, nice] { return ask_high_priority(tid, nice); }, std::move(late));
}

bool wait_for_pending(int ms) {
  return Asker::get().wait_idle(ms);
}

namespace {

// Done directly, or else (errno saying why not) asked of RealtimeKit; a refusal, also a late
// one, says both.
Outcome directly_or_rtkit(bool done,
                          const std::string& what,
                          pid_t tid,
                          int value,
                          Late late,
                          Outcome (*rtkit)(pid_t, int, Late)) {
  if (done) {
    Outcome o;
    o.ok = true;
    o.how = "directly";
    o.priority = value;
    return o;
  }
  const std::string direct = what + " refused (" + strerror(errno) + ")";
  auto said = [direct](Outcome o) {
    if (!o.ok)
      o.how = direct + ", " + o.how;
    return o;
  };
  if (late)
    late = [said, late = std::move(late)](const Outcome& o) { late(said(o)); };
  return said(rtkit(tid, value, std::move(late)));
}

}  // namespace

Outcome make_thread_realtime(pid_t tid, int priority, Late late) {
  sched_param p{};
  p.sched_priority = priority;
  return directly_or_rtkit(sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0,
                           "SCHED_RR", tid, priority, std::move(late), rtkit_make_thread_realtime);
}

Outcome make_thread_high_priority(pid_t tid, int nice, Late late) {
  return directly_or_rtkit(setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0,
                           "nice " + std::to_string(nice), tid, nice, std::move(late),
                           rtkit_make_thread_high_priority);
}

}  // namespace platform::realtime
