// What the receive side of the IM connection asks of subsystems built
// elsewhere: the post-login synchronisation's refreshes (account) and the user
// and group cards (conversation list). Their owners install an implementation
// at start-up; until then each call says in the log that its service is
// missing, and the card lookups find no card.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

class ImPushServices {
 public:
  virtual ~ImPushServices() = default;

  static ImPushServices& current();
  // Installs `services` (not owned); nullptr goes back to the stand-in.
  static void install(ImPushServices* services);

  // LoginCompleteManager syncOrganizeStructure: the organisation's changed users.
  virtual QCoro::Task<void> syncOrganizeStructure();
  // LoginCompleteManager updateUserServiceConfig(force).
  virtual QCoro::Task<void> updateUserServiceConfig(bool force);
  // ImUsercardManager getUserInfoByUserId / getGroupInfoByGroupId (server first
  // false): the card's name, empty when there is no card or it has no name.
  virtual QCoro::Task<QString> userCardName(QString userId);
  virtual QCoro::Task<QString> groupCardName(QString groupId);
};
