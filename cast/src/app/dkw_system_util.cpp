#include "app/dkw_system_util.h"

#include <dbus/dbus.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_log.h"

namespace lumora::app {

namespace {

constexpr const char* kSystemUtilSource = "src/app/mac/Lumora/Lumora/Modal/Common/DKWSystemUtil";

// Asks logind for an "idle" inhibitor; the descriptor it returns, or -1.
int TakeIdleInhibitor(const std::string& address) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
  if (c && !dbus_bus_register(c, &err)) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
    c = nullptr;
  }
  int fd = -1;
  if (c) {
    DBusMessage* call =
        dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit");
    const char* what = "idle";
    const char* who = "Lumora";
    const char* why = "Describe Activity Type";
    const char* mode = "block";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                             DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, 5000, &err);
    dbus_message_unref(call);
    if (reply) {
      int got = -1;
      if (dbus_message_get_args(reply, &err, DBUS_TYPE_UNIX_FD, &got, DBUS_TYPE_INVALID))
        fd = got;
      dbus_message_unref(reply);
    }
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
  dbus_error_free(&err);
  return fd;
}

}  // namespace

DKWSystemUtil& DKWSystemUtil::sharedInstance() {
  static DKWSystemUtil* instance = new DKWSystemUtil();
  return *instance;
}

std::string DKWSystemUtil::DefaultBusAddress() {
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (env && *env)
    return env;
  return "unix:path=/run/dbus/system_bus_socket";
}

DKWSystemUtil::DKWSystemUtil(std::string bus_address) : bus_address_(std::move(bus_address)) {}

DKWSystemUtil::~DKWSystemUtil() {
  if (held_fd_ >= 0)
    ::close(held_fd_);
}

int32_t DKWSystemUtil::disableSystemSleep() {
  // The guard here is logind's idle inhibitor over the system bus: the lines say so, and what
  // a refusal means, at the level of what happened (no bus on this machine is no fault).
  APP_LOG(5, kSystemUtilSource) << "DKWSystemUtil disableSystemSleep";
  const int fd = TakeIdleInhibitor(bus_address_);
  if (fd < 0) {
    APP_LOG(6, kSystemUtilSource) << "DKWSystemUtil logind gave no idle inhibitor (system bus "
                                  << bus_address_ << "): the display may sleep during the cast";
    return kAssertionRefused;
  }
  if (held_fd_ >= 0)
    ::close(held_fd_);  // a second call without a release must not leak the first
  held_fd_ = fd;
  assertion_id_ = next_id_++;
  if (next_id_ == 0)
    next_id_ = 1;
  APP_LOG(5, kSystemUtilSource)
      << "DKWSystemUtil logind idle inhibitor taken: the display stays awake during the cast";
  return 0;
}

int32_t DKWSystemUtil::resumeSystemSleep() {
  APP_LOG(5, kSystemUtilSource) << "DKWSystemUtil resumeSystemSleep";
  int32_t result = kBadAssertion;
  if (assertion_id_ != 0 && held_fd_ >= 0) {
    result = ::close(held_fd_) == 0 ? 0 : kBadAssertion;
    held_fd_ = -1;
  }
  assertion_id_ = 0;
  return result;
}

bool DKWSystemUtil::soundServerReachable() {
  std::string path;
  if (const char* server = std::getenv("PULSE_SERVER"); server && *server) {
    std::string s = server;
    if (s.rfind("unix:", 0) == 0)
      path = s.substr(5);
    else if (s[0] == '/')
      path = s;
    else
      return true;  // a network address: not checked from here
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    path = std::string(runtime) + "/pulse/native";
  } else {
    path = "/run/user/" + std::to_string(getuid()) + "/pulse/native";
  }
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path)
    return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return up;
}

}  // namespace lumora::app
