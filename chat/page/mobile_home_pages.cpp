#include "page/mobile_home_pages.h"

#include "page/access_code_page/access_code_page.h"
#include "page/conversation_list_page/conversation_list_page.h"
#include "page/conversation_page/conversation_page.h"
#include "page/home_page/home_page.h"
#include "page/todo_page/todo_page.h"
#include "page/unread_message_page/unread_message_page.h"
#include "page/wifi_connector_page/wifi_connector_page.h"

void registerMobileHomePages() {
  registerHomePage();
  registerConversationListPage();
  registerConversationPage();
  registerTodoPage();
  registerAccessCodePage();
  registerWifiConnectorPage();
  registerUnreadMessagePage();
}
