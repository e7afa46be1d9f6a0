// The electronic door card ("page/accessCodePage", arguments {"navigation",
// "isPopBox"}): a QR code of the user's work-card id, the time and a check made
// with the deployment's door salt, renewed every 15 s while the page lives,
// with the screen turned up to full brightness for the door readers.
#pragma once

#include "platform/pages/page.h"
#include "utils/event_bus.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// What this page instance registered on the event bus for the application's
// lifecycle events, kept so that the page end can remove it; filled in place
// by the page start.
struct AccessCodeLifecycle {
  EventBus::Handle inactive = 0;
  EventBus::Handle resume = 0;
  bool saltWarned = false;  // the missing door salt is told once per page
};

struct AccessCodeState {
  std::optional<QString> qrCode;
  std::shared_ptr<AccessCodeLifecycle> lifecycleHandler;
  bool navigation = false;
  bool isPopBox = false;
  AccessCodeState clone() const { return *this; }
};

namespace AccessCodeAction {
inline constexpr const char* action = "AccessCodeAction.action";
inline constexpr const char* updateQrcode = "AccessCodeAction.updateQrcode";
inline constexpr const char* forceUpdateQrcode = "AccessCodeAction.forceUpdateQrcode";
}  // namespace AccessCodeAction

namespace AccessCodeActionCreator {
platform::pages::Action action();
platform::pages::Action updateQrcode(const QString& qrCode);
platform::pages::Action forceUpdateQrcode();
}  // namespace AccessCodeActionCreator

class AccessCodePage {
 public:
  static constexpr const char* kRoute = "page/accessCodePage";
  static constexpr const char* kCardIdKey = "card_id";
  static constexpr std::int64_t kRefreshMs = 15000;
  static constexpr int kCardLength = 28;
  static constexpr const char* kLoading = "加载中...";

  static std::shared_ptr<platform::pages::Page<AccessCodeState>> create();

  // The door salt the door readers share: a deployment setting
  // ("ZORVI_DOOR_SALT"), read only to make codes. Empty when none is set.
  static QString doorSalt();
  // Sets the salt in code (tests); nullopt goes back to the environment.
  static void setDoorSalt(std::optional<QString> salt);

  // The 46-character door text of `cardId` at the wall time `wallMs` with
  // `salt`: the id padded with "0" to 28, the first 10 digits of the time and
  // 8 check characters of the SHA-256 of the three. None for an empty salt or
  // an id longer than 28 characters (it cannot be padded).
  static std::optional<QString> qrcodeAt(const QString& cardId,
                                         std::int64_t wallMs,
                                         const QString& salt);
  // The same on the platform clock with the deployment's salt.
  static std::optional<QString> getQrcode(const QString& cardId);

  // Whether the process's one refresh timer is running.
  static bool refreshTimerActive();
};

void registerAccessCodePage();
