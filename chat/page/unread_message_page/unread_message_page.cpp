#include "page/unread_message_page/unread_message_page.h"

#include "page/conversation_list_page/conversation_list_component/conversation_list_component.h"
#include "routers_config/route_config.h"
#include "views/common_appbar.h"

#include "generated/l10n.h"

#include <QVBoxLayout>

namespace {

class UmView : public platform::pages::View<UnreadMessageState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("unreadMessagePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(getCommonAppBar(this, S::current().unread_message()));
    if (QWidget* list = slot("conversationList"))
      column->addWidget(list, 1);
  }
  void render(const UnreadMessageState&) override {}
};

}  // namespace

platform::pages::Connector<UnreadMessageState, ConversationListComponentState>
ConversationListUnreadMessageConnector() {
  return {[](const UnreadMessageState& s) { return s.conversationList; },
          [](UnreadMessageState& s, const ConversationListComponentState& c) {
            s.conversationList = c;
          }};
}

std::shared_ptr<platform::pages::Page<UnreadMessageState>> UnreadMessagePage::create() {
  auto page = std::make_shared<platform::pages::Page<UnreadMessageState>>();
  page->initState = [](const QVariantMap&) { return UnreadMessageState{}; };
  page->addSlot<ConversationListComponentState>("conversationList",
                                                ConversationListComponent::create(),
                                                ConversationListUnreadMessageConnector());
  page->view = platform::pages::viewOf<UnreadMessageState, UmView>();
  return page;
}

void registerUnreadMessagePage() {
  RouteConfig::attach(QString::fromLatin1(UnreadMessagePage::kRoute), UnreadMessagePage::create());
}
