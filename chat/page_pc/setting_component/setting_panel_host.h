// For the panel's tests: a page holding just the panel in its slot "setting", as the home holds
// it, shown at 900 x 700.
#pragma once

#include "page_pc/setting_component/setting_component.h"
#include "testing/qt_test_support.h"

#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace testing_support {

class SettingPanelHost {
 public:
  void open() {
    auto page = std::make_shared<platform::pages::Page<SettingComponentState>>();
    page->addSlot<SettingComponentState>(
        "setting", SettingComponent::create(),
        {[](const SettingComponentState& s) { return s; },
         [](SettingComponentState& s, const SettingComponentState& t) { s = t; }});
    page->view = platform::pages::viewOf<SettingComponentState, HostView>();
    page_ = page;
    view_.reset(page->build());
    view_->resize(900, 700);
    view_->show();
    settle(20);
  }
  SettingComponentState state() const { return pageView()->context().state(); }
  const SettingCtx& context() const { return pageView()->context(); }
  void dispatch(const platform::pages::Action& a) { pageView()->dispatch(a); }
  template <class W>
  W* child(const QString& name) const {
    return view_->findChild<W*>(name);
  }
  QWidget* widget() const { return view_.get(); }
  void close() { view_.reset(); }

 private:
  class HostView : public platform::pages::View<SettingComponentState> {
   public:
    void build() override {
      auto* l = new QVBoxLayout(this);
      l->setContentsMargins(0, 0, 0, 0);
      l->addWidget(slot("setting"));
    }
    void render(const SettingComponentState&) override {}
  };
  platform::pages::View<SettingComponentState>* pageView() const {
    return static_cast<platform::pages::View<SettingComponentState>*>(view_.get());
  }

  std::shared_ptr<platform::pages::Page<SettingComponentState>> page_;
  std::unique_ptr<QWidget> view_;
};

}  // namespace testing_support
