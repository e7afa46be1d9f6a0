// The process-wide stack of the start-up flow's views; its first element is the current view.
// It holds the views weakly: a view its owner deleted is skipped.
#pragma once

#include <memory>
#include <vector>

#include "dkw/base_adapter.h"

namespace app::sender {

class BaseView;

class ViewManager : public lumora::base::Singleton<ViewManager> {
 public:
  virtual ~ViewManager();

  void StartView(const std::shared_ptr<BaseView>& view);
  void FinishView(BaseView* view);
  size_t size() const { return stack_.size(); }

 private:
  friend class lumora::base::Singleton<ViewManager>;
  ViewManager();

  std::vector<std::weak_ptr<BaseView>> stack_;
};

}  // namespace app::sender
