#include "manager/im_push_services.h"

#include "utils/log.h"

namespace {
ImPushServices* g_installed = nullptr;

void missing(const char* what) {
  Log::w(QStringLiteral("服务未接入: ") + QString::fromUtf8(what));
}
}  // namespace

ImPushServices& ImPushServices::current() {
  static ImPushServices standIn;
  return g_installed ? *g_installed : standIn;
}

void ImPushServices::install(ImPushServices* services) {
  g_installed = services;
}

QCoro::Task<void> ImPushServices::syncOrganizeStructure() {
  missing("LoginCompleteManager syncOrganizeStructure");
  co_return;
}

QCoro::Task<void> ImPushServices::updateUserServiceConfig(bool) {
  missing("LoginCompleteManager updateUserServiceConfig");
  co_return;
}

QCoro::Task<QString> ImPushServices::userCardName(QString) {
  missing("ImUsercardManager getUserInfoByUserId");
  co_return QString();
}

QCoro::Task<QString> ImPushServices::groupCardName(QString) {
  missing("ImUsercardManager getGroupInfoByGroupId");
  co_return QString();
}
