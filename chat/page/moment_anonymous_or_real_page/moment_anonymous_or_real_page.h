// The identity a comment or a post goes out under (route
// "page/momentAnonymousOrRealPage"): the user's own name, the nickname the
// moments service gives this user for this post, or a special account of the
// client configuration. Closes with {"isAnonymous", "anonymousData"}.
#pragma once

#include "models/card_model.h"
#include "models/client_config_entity.h"
#include "models/result/moment_anonymous_entity.h"

#include "platform/pages/page.h"

#include <optional>
#include <vector>

struct MomentAnonymousOrRealState {
  int isAnonymous = 0;
  MomentAnonymousEntity anonymousData;
  QString uuid;
  std::optional<std::vector<ClientConfigTqUserRole>> userRoleList;
  CardInfo localUser;
};

namespace MomentAnonymousOrRealAction {
inline constexpr const char* action = "momentAnonymousOrReal/action";
inline constexpr const char* updateIsAnonymous = "momentAnonymousOrReal/updateIsAnonymous";
inline constexpr const char* updateAnonymousData = "momentAnonymousOrReal/updateAnonymousData";
inline constexpr const char* changeAnonymousData = "momentAnonymousOrReal/changeAnonymousData";
}  // namespace MomentAnonymousOrRealAction

class MomentAnonymousOrRealActionCreator {
 public:
  static platform::pages::Action updateAnonymousData(MomentAnonymousEntity data);
  static platform::pages::Action changeAnonymousData();
};

class MomentAnonymousOrRealPage {
 public:
  static std::shared_ptr<platform::pages::Page<MomentAnonymousOrRealState>> create();
  static MomentAnonymousOrRealState initState(const QVariantMap& args);
  // The special accounts offered to the signed-in user, in list order.
  static std::vector<ClientConfigTqUserRole> offeredRoles(const MomentAnonymousOrRealState& s);
  // False (after the toast) for an identity whose nickname is empty.
  static bool acceptable(const MomentAnonymousEntity& identity);
};
