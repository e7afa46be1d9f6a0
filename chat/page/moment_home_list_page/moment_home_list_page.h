// One channel tab of the moments home: the feed list of that channel under the
// page name "home_circle" (route "page/momentListPage").
#pragma once

#include "page/moment_home_list_page/moment_list_component/moment_list_component.h"

struct MomentHomeListState {
  MomentListState listState;
};

class MomentHomeListPage {
 public:
  static std::shared_ptr<platform::pages::Page<MomentHomeListState>> create();
  static MomentHomeListState initState(const QVariantMap& args);
};

void registerMomentHomeListPage();
