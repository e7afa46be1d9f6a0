#include "network/im_push_services.h"

#include "utils/log.h"

namespace {
ImPushServices* g_pushServices = nullptr;

void missingPushService(const char* what) {
  Log::w(QStringLiteral("服务未接入: ") + QString::fromUtf8(what));
}
}  // namespace

ImPushServices& ImPushServices::current() {
  static ImPushServices standIn;
  return g_pushServices ? *g_pushServices : standIn;
}

void ImPushServices::install(ImPushServices* services) {
  g_pushServices = services;
}

QCoro::Task<void> ImPushServices::syncOrganizeStructure() {
  missingPushService("LoginCompleteManager syncOrganizeStructure");
  co_return;
}

QCoro::Task<void> ImPushServices::updateUserServiceConfig(bool) {
  missingPushService("LoginCompleteManager updateUserServiceConfig");
  co_return;
}

QCoro::Task<QString> ImPushServices::userCardName(QString) {
  missingPushService("ImUsercardManager getUserInfoByUserId");
  co_return QString();
}

QCoro::Task<QString> ImPushServices::groupCardName(QString) {
  missingPushService("ImUsercardManager getGroupInfoByGroupId");
  co_return QString();
}
