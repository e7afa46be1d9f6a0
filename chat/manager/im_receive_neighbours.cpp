#include "manager/im_receive_neighbours.h"

#include "manager/common_bridge_manager.h"
#include "manager/global_store.h"
#include "manager/im_file_net_manager.h"
#include "manager/im_message_manager.h"
#include "manager/session_services.h"

#include <utility>

namespace {

class ClientReceiveNeighbours : public ReceiveNeighbours {
 public:
  void syncSessionCookies() override { CommonBridgeManager::syncQCKeyCookie(); }
  bool windowActive() override { return GlobalStore::state().windowActive; }
  void messageAcknowledged(const QString& msgid) override { ImMessageManager::acknowledged(msgid); }
  QCoro::Task<void> sendMessage(ZVMessageModel model) override {
    return ImMessageManager::sendMessage(std::move(model));
  }
  QCoro::Task<void> sendLogFile() override { return FileNetManager::sendLogFile(); }
  void showToast(const QString& text, int durationMs) override {
    SessionServices::current().showToast(text, durationMs);
  }
};

}  // namespace

ReceiveNeighbours& imReceiveNeighbours() {
  static ClientReceiveNeighbours neighbours;
  return neighbours;
}
