#include "page_pc/chat_history_pc_page/chat_history_pc_page.h"

#include <QVBoxLayout>

namespace {

class ChatHistoryPcView : public platform::pages::View<ChatHistoryPcState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("chatHistoryPcPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("chatHistoryPcBar"));
    bar->setFixedHeight(44);
    col->addWidget(bar);
    col->addStretch(1);
  }
  void render(const ChatHistoryPcState&) override {}
};

template <class C>
void chpTables(C& c) {
  c.reducers.on(
      ChatHistoryPcAction::action,
      [](const ChatHistoryPcState& s, const platform::pages::Action&) { return s.clone(); });
  c.view = platform::pages::viewOf<ChatHistoryPcState, ChatHistoryPcView>();
}

}  // namespace

std::shared_ptr<platform::pages::Page<ChatHistoryPcState>> ChatHistoryPcPage::create() {
  auto page = std::make_shared<platform::pages::Page<ChatHistoryPcState>>();
  page->initState = [](const QVariantMap&) { return ChatHistoryPcState{}; };
  chpTables(*page);
  return page;
}

std::shared_ptr<const platform::pages::Component<ChatHistoryPcState>>
ChatHistoryPcPage::createComponent() {
  auto c = std::make_shared<platform::pages::Component<ChatHistoryPcState>>();
  chpTables(*c);
  return c;
}
