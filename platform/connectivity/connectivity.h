// The computer's network as the chat client sees it: one check that names the
// kind of network, and subscriptions to changes. The system source reads the
// kernel's interfaces (no NetworkManager needed); tests install a ManualConnectivity
// and change the network by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace platform::connectivity {

enum class ConnectivityType { wifi, mobile, ethernet, vpn, bluetooth, other, none };

// "wifi", "mobile", ... "none".
const char* toString(ConnectivityType type);
// Only these carry traffic to the servers: mobile, wifi, ethernet and vpn.
bool isUsable(ConnectivityType type);

class Connectivity {
 public:
  using Listener = std::function<void(ConnectivityType)>;
  using Subscription = std::uint64_t;  // 0 is never handed out

  virtual ~Connectivity() = default;
  virtual ConnectivityType checkConnectivity() = 0;
  // Listeners are called in subscription order with each new type.
  Subscription subscribe(Listener listener);
  void unsubscribe(Subscription id);

  // The installed source, or the system one.
  static Connectivity& current();
  // Installs `source` (not owned); nullptr goes back to the system source.
  static void setCurrent(Connectivity* source);

 protected:
  void notify(ConnectivityType type);

 private:
  std::map<Subscription, Listener> listeners_;
  Subscription next_ = 1;
};

// Reads the interfaces once per check: a running non-loopback interface is
// wifi (it has a wireless directory), vpn (tun/tap/wg/ppp), or ethernet.
// It does not watch on its own; poll() checks and notifies on a change.
class SystemConnectivity final : public Connectivity {
 public:
  ConnectivityType checkConnectivity() override;
  void poll();

 private:
  ConnectivityType last_ = ConnectivityType::none;
  bool checked_ = false;
};

// Hand-driven source for tests.
class ManualConnectivity final : public Connectivity {
 public:
  explicit ManualConnectivity(ConnectivityType type = ConnectivityType::ethernet) : type_(type) {}
  ConnectivityType checkConnectivity() override { return type_; }
  // Sets the type and tells every listener (also when it did not change).
  void set(ConnectivityType type) {
    type_ = type;
    notify(type);
  }
  // Sets the type without telling anyone (what the next check answers).
  void setQuietly(ConnectivityType type) { type_ = type; }

 private:
  ConnectivityType type_;
};

}  // namespace platform::connectivity
