// The two sample screens of "my files": the list ("page/mineMyfilePage") and
// one file's detail ("page/mineMyfileDetailPage"). They show fixed sample
// rows and read no data.
#pragma once

#include "platform/pages/page.h"

#include <memory>

struct MineMyfileState {
  MineMyfileState clone() const { return {}; }
};
struct MineMyfileDetailState {
  MineMyfileDetailState clone() const { return {}; }
};

namespace MineMyfileAction {
inline constexpr const char* action = "MineMyfileAction.action";
}
namespace MineMyfileDetailAction {
inline constexpr const char* action = "MineMyfileDetailAction.action";
}

class MineMyfilePage {
 public:
  static constexpr const char* kRoute = "page/mineMyfilePage";
  static std::shared_ptr<platform::pages::Page<MineMyfileState>> create();
};

class MineMyfileDetailPage {
 public:
  static constexpr const char* kRoute = "page/mineMyfileDetailPage";
  static std::shared_ptr<platform::pages::Page<MineMyfileDetailState>> create();
};

void registerMineMyfilePages();
