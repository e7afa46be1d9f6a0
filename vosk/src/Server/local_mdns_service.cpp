#include "vosk/src/Server/local_mdns_service.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <atomic>
#include <mutex>

#include "vosk/src/log.h"

namespace vosk {

struct LocalMdnsService::Impl {
  mutable std::mutex mu;
  std::vector<std::pair<std::string, std::string>> txt;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  std::string name;
  std::atomic<bool> established{false};

  void release() {
    established = false;
    if (poll)
      avahi_threaded_poll_stop(poll);
    // Freeing the client frees its entry groups, which withdraws their records.
    if (client)
      avahi_client_free(client);
    if (poll)
      avahi_threaded_poll_free(poll);
    poll = nullptr;
    client = nullptr;
    group = nullptr;
  }
};

namespace {

void clientCallback(AvahiClient*, AvahiClientState, void*) {}

// Avahi's record lifetime for host addresses: a zero lifetime would announce a withdrawal.
constexpr uint32_t kAddressTtl = AVAHI_DEFAULT_TTL_HOST_NAME;

}  // namespace

namespace {

void groupCallback(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
  auto* d = static_cast<LocalMdnsService::Impl*>(userdata);
  d->established = state == AVAHI_ENTRY_GROUP_ESTABLISHED;
  if (state == AVAHI_ENTRY_GROUP_COLLISION)
    log("Failed to register service: %s, %d:", d->name.c_str(), AVAHI_ERR_COLLISION);
  else if (state == AVAHI_ENTRY_GROUP_FAILURE)
    log("Failed to register service: %s, %d:", d->name.c_str(), AVAHI_ERR_FAILURE);
}

}  // namespace

LocalMdnsService::LocalMdnsService() : impl_(std::make_unique<Impl>()) {}

LocalMdnsService::~LocalMdnsService() {
  suppress();
}

bool LocalMdnsService::addTXTRecord(const std::string& key, const std::string& value) {
  if (key.empty() || key.find('=') != std::string::npos || key.size() + 1 + value.size() > 255) {
    log("Failed to add TXT record: %sm = %s: %d", key.c_str(), value.c_str(),
        AVAHI_ERR_INVALID_RECORD);
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (auto& [k, v] : impl_->txt) {
    if (k == key) {
      v = value;
      return true;
    }
  }
  impl_->txt.emplace_back(key, value);
  return true;
}

bool LocalMdnsService::addTXTRecord(const std::string& key, long long value) {
  return addTXTRecord(key, std::to_string(value));
}

std::vector<std::pair<std::string, std::string>> LocalMdnsService::txtRecord() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->txt;
}

bool LocalMdnsService::isEstablished() const {
  return impl_->established;
}

bool LocalMdnsService::isPublished() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->group != nullptr;
}

bool LocalMdnsService::publish(const std::string& type,
                               const std::string& name,
                               std::uint16_t port) {
  suppress();
  std::lock_guard<std::mutex> lock(impl_->mu);
  Impl& d = *impl_;
  d.name = name;
  const int lo = static_cast<int>(if_nametoindex("lo"));
  int err = 0;
  d.poll = avahi_threaded_poll_new();
  if (d.poll)
    d.client = avahi_client_new(avahi_threaded_poll_get(d.poll), static_cast<AvahiClientFlags>(0),
                                clientCallback, nullptr, &err);
  if (!d.client) {
    log("Failed to register service: %s, %d:", name.c_str(), err);
    d.release();
    return false;
  }
  d.group = avahi_entry_group_new(d.client, groupCallback, &d);
  AvahiStringList* txt = nullptr;
  for (auto it = d.txt.rbegin(); it != d.txt.rend(); ++it)
    txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
  // The registration's own full name is also the advertised host, so it resolves to the
  // address record added below.
  char host[AVAHI_DOMAIN_NAME_MAX];
  const bool named =
      avahi_service_name_join(host, sizeof host, name.c_str(), type.c_str(), "local") == 0;
  if (d.group && named)
    err = avahi_entry_group_add_service_strlst(d.group, lo, AVAHI_PROTO_INET,
                                               static_cast<AvahiPublishFlags>(0), name.c_str(),
                                               type.c_str(), nullptr, host, port, txt);
  else
    err = d.group ? AVAHI_ERR_INVALID_SERVICE_NAME : avahi_client_errno(d.client);
  avahi_string_list_free(txt);
  if (err != 0) {
    log("Failed to register service: %s, %d:", name.c_str(), err);
    d.release();
    return false;
  }
  const uint8_t loopback[4] = {127, 0, 0, 1};
  const int recordErr = avahi_entry_group_add_record(
      d.group, lo, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0), host, AVAHI_DNS_CLASS_IN,
      AVAHI_DNS_TYPE_A, kAddressTtl, loopback, sizeof loopback);
  if (recordErr != 0)
    log("Failed to add SRV record for service");
  err = avahi_entry_group_commit(d.group);
  if (err != 0) {
    log("Failed to register service: %s, %d:", name.c_str(), err);
    d.release();
    return false;
  }
  avahi_threaded_poll_start(d.poll);
  return recordErr == 0;
}

void LocalMdnsService::suppress() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->release();
}

}  // namespace vosk
