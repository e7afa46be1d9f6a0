#include "platform/realtime/rtkit_fake.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace platform::realtime {

StandInTurn::StandInTurn() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  char path[96];
  snprintf(path, sizeof path, "/tmp/platform-rtkit-stand-in-%016zx.lock",
           std::hash<std::string>{}(address ? address : ""));
  fd_ = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0)
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

StandInTurn::~StandInTurn() {
  if (fd_ >= 0)
    close(fd_);
}

bool FakeRtkit::start() {
  dbus_threads_init_default();
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address)
    return false;
  turn_.emplace();
  DBusError err;
  dbus_error_init(&err);
  conn_ = dbus_connection_open_private(address, &err);
  if (!conn_ || !dbus_bus_register(conn_, &err) ||
      dbus_bus_request_name(conn_, "org.freedesktop.RealtimeKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                            &err) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    dbus_error_free(&err);
    return false;
  }
  static const DBusObjectPathVTable vtable = {
      nullptr, &FakeRtkit::on_message, nullptr, nullptr, nullptr, nullptr};
  if (!dbus_connection_register_object_path(conn_, "/org/freedesktop/RealtimeKit1", &vtable, this))
    return false;
  thread_ = std::thread([this] {
    while (!stop_.load() && dbus_connection_read_write_dispatch(conn_, 5)) {
      const auto now = std::chrono::steady_clock::now();
      for (auto h = held_.begin(); h != held_.end();) {
        if (h->due > now) {
          ++h;
          continue;
        }
        dbus_connection_send(conn_, h->reply, nullptr);
        dbus_message_unref(h->reply);
        h = held_.erase(h);
      }
    }
  });
  return true;
}

FakeRtkit::~FakeRtkit() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  for (const Held& h : held_)
    dbus_message_unref(h.reply);
  if (conn_) {
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
  }
}

std::vector<FakeRtkit::Asked> FakeRtkit::asked() {
  std::lock_guard<std::mutex> g(lock_);
  return asked_;
}

DBusHandlerResult FakeRtkit::on_message(DBusConnection* c, DBusMessage* m, void* self) {
  static_cast<FakeRtkit*>(self)->answer(c, m);
  return DBUS_HANDLER_RESULT_HANDLED;
}

void FakeRtkit::answer(DBusConnection* c, DBusMessage* m) {
  DBusMessage* r = nullptr;
  if (dbus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
    const char *iface = nullptr, *name = nullptr;
    dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                          DBUS_TYPE_INVALID);
    r = dbus_message_new_method_return(m);
    DBusMessageIter it, v;
    dbus_message_iter_init_append(r, &it);
    const std::string n = name ? name : "";
    const int64_t x = n == "RTTimeUSecMax"         ? rttime_max
                      : n == "MaxRealtimePriority" ? max_priority
                                                   : min_nice;
    if (n == wrong_typed) {
      const char* text = "20";
      dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &v);
      dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &text);
    } else if (n == "RTTimeUSecMax" || x > UINT32_MAX || x < INT32_MIN) {
      dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "x", &v);
      dbus_message_iter_append_basic(&v, DBUS_TYPE_INT64, &x);
    } else if (x > INT32_MAX) {
      const auto u = static_cast<uint32_t>(x);
      dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "u", &v);
      dbus_message_iter_append_basic(&v, DBUS_TYPE_UINT32, &u);
    } else {
      const auto i = static_cast<int32_t>(x);
      dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "i", &v);
      dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &i);
    }
    dbus_message_iter_close_container(&it, &v);
  } else {
    const bool rt =
        dbus_message_is_method_call(m, "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
    const bool hp =
        dbus_message_is_method_call(m, "org.freedesktop.RealtimeKit1", "MakeThreadHighPriority");
    rlimit rl{};
    getrlimit(RLIMIT_RTTIME, &rl);
    const char* fault =
        !rt && !hp                                         ? "no such method"
        : !dbus_message_has_signature(m, rt ? "tu" : "ti") ? "bad signature"
        : rt && (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > static_cast<rlim_t>(rttime_max))
            ? "RLIMIT_RTTIME not set"
        : refuse || (rt && refuse_realtime) ? refusal.c_str()
                                            : nullptr;
    if (rt || hp) {
      dbus_uint64_t thread = 0;
      dbus_uint32_t u = 0;
      dbus_int32_t i = 0;
      if (rt)
        dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &u,
                              DBUS_TYPE_INVALID);
      else
        dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32, &i,
                              DBUS_TYPE_INVALID);
      {
        std::lock_guard<std::mutex> g(lock_);
        asked_.push_back({rt ? "realtime" : "high", thread, rt ? int64_t{u} : int64_t{i}});
      }
      if (!fault && apply) {
        sched_param p{};
        p.sched_priority = static_cast<int>(u);
        const bool done = rt ? sched_setscheduler(static_cast<pid_t>(thread),
                                                  SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0
                             : setpriority(PRIO_PROCESS, static_cast<id_t>(thread), i) == 0;
        if (!done)
          fault = "the stand-in could not apply it";
      }
    }
    r = fault ? dbus_message_new_error(m, "org.freedesktop.DBus.Error.AccessDenied", fault)
              : dbus_message_new_method_return(m);
    if (!fault && !body.empty()) {
      const char* text = body.c_str();
      dbus_message_append_args(r, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    }
  }
  if (silent) {
    dbus_message_unref(r);
  } else if (delay_ms > 0) {
    held_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), r});
  } else {
    dbus_connection_send(c, r, nullptr);
    dbus_message_unref(r);
  }
}

bool refuse_raises_in_this_thread() {
  for (int limit : {RLIMIT_RTPRIO, RLIMIT_NICE}) {
    rlimit lim{};
    if (getrlimit(limit, &lim) != 0)
      return false;
    lim.rlim_cur = 0;
    if (setrlimit(limit, &lim) != 0)
      return false;
  }
  if (geteuid() != 0)
    return true;
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &head, data) != 0)
    return false;
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  return syscall(SYS_capset, &head, data) == 0;
}

}  // namespace platform::realtime
