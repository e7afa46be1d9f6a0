#include "app/dkw_network_util.h"

#include <cstdio>

#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"
#include "platform/notifycenter/notification_center.h"

namespace lumora::app {

namespace conn = ::platform::connectivity;

DKWNetworkUtil& DKWNetworkUtil::sharedInstance(int64_t poll_ms) {
  static DKWNetworkUtil* instance = new DKWNetworkUtil(poll_ms);
  return *instance;
}

DKWNetworkUtil::DKWNetworkUtil(int64_t poll_ms) : source_(&conn::Connectivity::current()) {
  subscription_ =
      source_->subscribe([this](conn::ConnectivityType type) { reachabilityChanged(type); });
  connected_ = conn::isUsable(source_->checkConnectivity());
  if (dynamic_cast<conn::SystemConnectivity*>(source_) && poll_ms > 0) {
    poll_timer_ = platform::CreateTimer(baseadapter::GetMainLoop(), [this] { Poll(); });
    poll_timer_->Start(static_cast<uint64_t>(poll_ms), true);
  }
}

DKWNetworkUtil::~DKWNetworkUtil() {
  if (poll_timer_)
    poll_timer_->Stop();
  source_->unsubscribe(subscription_);
}

void DKWNetworkUtil::Poll() {
  if (auto* system = dynamic_cast<conn::SystemConnectivity*>(source_))
    system->poll();
}

void DKWNetworkUtil::reachabilityChanged(conn::ConnectivityType type) {
  const bool reachable = conn::isUsable(type);
  // A source tells every check; only a change of reachability is announced.
  if (reachable == connected_)
    return;
  std::fprintf(stderr, "%s\n", reachable ? "Reachable" : "Unreachable");
  connected_ = reachable;
  ::platform::notifycenter::NotificationCenter::Default().Post("NetworkRecovery",
                                                               reachable ? 1 : 0);
}

}  // namespace lumora::app
