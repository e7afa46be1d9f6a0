#include "platform/realtime/realtime_thread.h"

#include <dbus/dbus.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::realtime {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
// The service checks the caller and the thread before it answers; a second is plenty.
constexpr int kCallMs = 2000;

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
  // The last failure, as the bus said it.
  std::string error() const {
    return err_.message ? err_.message : err_.name ? err_.name : "no answer";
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

  // A property of the service as a 64-bit number (it gives them as int32 or int64).
  bool property(const char* name, int64_t* out) {
    DBusMessage* m =
        dbus_message_new_method_call(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    const char* iface = kService;
    if (!m || !dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                                        DBUS_TYPE_INVALID)) {
      if (m)
        dbus_message_unref(m);
      return false;
    }
    DBusMessage* r = call(m);
    if (!r)
      return false;
    bool ok = false;
    DBusMessageIter it, v;
    if (dbus_message_iter_init(r, &it) &&
        dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&it, &v);
      const int type = dbus_message_iter_get_arg_type(&v);
      if (type == DBUS_TYPE_INT32) {
        dbus_int32_t x = 0;
        dbus_message_iter_get_basic(&v, &x);
        *out = x;
        ok = true;
      } else if (type == DBUS_TYPE_INT64) {
        dbus_int64_t x = 0;
        dbus_message_iter_get_basic(&v, &x);
        *out = x;
        ok = true;
      }
    }
    dbus_message_unref(r);
    return ok;
  }

  DBusConnection* conn_ = nullptr;
  DBusError err_;
};

Outcome refused(const std::string& why) {
  Outcome o;
  o.how = why;
  return o;
}

// The method on the thread: `arg` is appended as a uint32 (a priority) or an int32 (a nice
// value), as the service's signatures want.
Outcome ask(Bus& bus, const char* method, pid_t tid, int value, bool unsigned_value) {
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
    return refused("RealtimeKit: out of memory");
  }
  DBusMessage* r = bus.call(m);
  if (!r)
    return refused("RealtimeKit refused: " + bus.error());
  dbus_message_unref(r);
  Outcome o;
  o.ok = true;
  o.how = "through RealtimeKit";
  o.priority = value;
  return o;
}

// The bus and the service's property `name` (its limit for the request): empty where both were
// reached, else why not.
std::string reach(Bus& bus, const char* name, int64_t* limit) {
  if (!bus.open())
    return "no system bus for RealtimeKit (" + bus.error() + ")";
  if (!bus.property(name, limit))
    return "RealtimeKit not reached (" + bus.error() + ")";
  return {};
}

}  // namespace

Outcome rtkit_make_thread_realtime(pid_t tid, int priority) {
  Bus bus;
  int64_t most = 0;
  if (std::string why = reach(bus, "MaxRealtimePriority", &most); !why.empty())
    return refused(why);
  int64_t rttime = 0;
  if (!bus.property("RTTimeUSecMax", &rttime) || rttime <= 0)
    return refused("RealtimeKit gives no RTTimeUSecMax (" + bus.error() + ")");
  // The service grants real-time only to a process that a runaway thread cannot freeze: its
  // RLIMIT_RTTIME at most the service's own.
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
  return ask(bus, "MakeThreadRealtime", tid,
             std::clamp<int>(priority, 1, static_cast<int>(std::max<int64_t>(1, most))), true);
}

Outcome rtkit_make_thread_high_priority(pid_t tid, int nice) {
  Bus bus;
  int64_t least = 0;
  if (std::string why = reach(bus, "MinNiceLevel", &least); !why.empty())
    return refused(why);
  return ask(bus, "MakeThreadHighPriority", tid,
             std::max(nice, static_cast<int>(std::clamp<int64_t>(least, -20, 19))), false);
}

namespace {

// Done directly, or else (errno saying why not) asked of RealtimeKit.
Outcome directly_or_rtkit(bool done,
                          const std::string& what,
                          pid_t tid,
                          int value,
                          Outcome (*rtkit)(pid_t, int)) {
  if (done) {
    Outcome o;
    o.ok = true;
    o.how = "directly";
    o.priority = value;
    return o;
  }
  const std::string direct = what + " refused (" + strerror(errno) + ")";
  Outcome o = rtkit(tid, value);
  if (!o.ok)
    o.how = direct + ", " + o.how;
  return o;
}

}  // namespace

Outcome make_thread_realtime(pid_t tid, int priority) {
  sched_param p{};
  p.sched_priority = priority;
  return directly_or_rtkit(sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0,
                           "SCHED_RR", tid, priority, rtkit_make_thread_realtime);
}

Outcome make_thread_high_priority(pid_t tid, int nice) {
  return directly_or_rtkit(setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0,
                           "nice " + std::to_string(nice), tid, nice,
                           rtkit_make_thread_high_priority);
}

}  // namespace platform::realtime
