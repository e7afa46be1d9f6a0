// The feed of one tag under its topic header, with a compose button that starts
// a post with the same tag (route "page/momentTagDetailPage").
#pragma once

#include "page/moment_home_list_page/moment_list_component/moment_list_component.h"

struct MomentTagDetailState {
  MomentListState listState;
};

class MomentTagDetailPage {
 public:
  static std::shared_ptr<platform::pages::Page<MomentTagDetailState>> create();
  static MomentTagDetailState initState(const QVariantMap& args);
};

void registerMomentTagDetailPage();
