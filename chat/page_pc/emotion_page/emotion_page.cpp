#include "page_pc/emotion_page/emotion_page.h"

#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"
#include "routers_config/route_config.h"
#include "utils/storage_util.h"

#include <QVBoxLayout>

namespace {

class EmotionPageView : public platform::pages::View<EmotionState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("emotionPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (QWidget* panel = slot("Emotion"))
      column->addWidget(panel);
  }
  void render(const EmotionState&) override {}
  QSize sizeHint() const override { return {500, 300}; }
};

}  // namespace

platform::pages::Connector<EmotionState, EmotionManagerState>
EmotionManagerComponentConnectorForPage() {
  return {[](const EmotionState& s) { return s.emotionManagerState; },
          [](EmotionState& s, const EmotionManagerState& m) { s.emotionManagerState = m; }};
}

std::shared_ptr<platform::pages::Page<EmotionState>> EmotionPage::create() {
  auto page = std::make_shared<platform::pages::Page<EmotionState>>();
  page->initState = [](const QVariantMap& args) {
    EmotionState s;
    const QVariant cur = args.value(QStringLiteral("curEmotion"));
    if (cur.canConvert<EmotionMap>())
      s.emotionManagerState.curEmotion = std::make_shared<EmotionMap>(cur.value<EmotionMap>());
    s.emotionManagerState.bottomSafeInset = static_cast<int>(
        StorageUtil::_ins().getInt(QStringLiteral("bottom_safe_inset"), true).value_or(0));
    return s;
  };
  page->reducers.on(EmotionAction::action,
                    [](const EmotionState& s, const platform::pages::Action&) { return s; });
  // The composer lives in the home page: taps and the chosen package reach
  // it (and its tool bar) by broadcast.
  auto panel = EmotionManagerComponent::create(
      [](QWidget*, const EmotionTap& tap) {
        PcBottomEditorComponent::broadcast(
            platform::pages::makeAction(PcBottomEditorComponentAction::onEmoticonClick, tap));
      },
      [](const platform::pages::Action& a) { PcBottomEditorComponent::broadcast(a); });
  page->addSlot<EmotionManagerState>("Emotion", panel, EmotionManagerComponentConnectorForPage());
  page->view = platform::pages::viewOf<EmotionState, EmotionPageView>();
  return page;
}

void registerEmotionPage() {
  RouteConfig::attach(QString::fromLatin1(EmotionPage::kRoute), EmotionPage::create());
}
