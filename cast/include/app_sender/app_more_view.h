// The more-menu view of the start-up flow; no controller, and only its bridge implements it.
#pragma once

#include <memory>

#include "app_sender/base_view.h"

namespace app::sender {

class AppCorpBindView;

class AppMoreView : public BaseView {
 public:
  ~AppMoreView() override;
  virtual void ShowAboutUs() {}
  virtual void ShowFeedback() {}
  virtual void ShowNetworkDetect() {}
  virtual std::shared_ptr<AppCorpBindView> NewAppCorpBindView();
};

}  // namespace app::sender
