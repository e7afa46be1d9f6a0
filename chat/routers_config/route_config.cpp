#include "routers_config/route_config.h"

#include "utils/log.h"

#include <QWidget>

#include <map>

namespace {

std::map<QString, std::shared_ptr<platform::pages::PageBase>>& pages() {
  static std::map<QString, std::shared_ptr<platform::pages::PageBase>> p;
  return p;
}

const RouteEntry* find(const QString& name) {
  for (const RouteEntry& e : RouteConfig::table())
    if (name == QLatin1String(e.name))
      return &e;
  return nullptr;
}

}  // namespace

const std::vector<RouteEntry>& RouteConfig::table() {
  // The names are used exactly as written ("spalsh", "Detil").
  static const std::vector<RouteEntry> rows = {
      {"page/spalshPage", "SplashPage", "account and workbench"},
      {"page/homePagePc", "HomePagePcPage", "desktop shell"},
      {"page/homePage", "HomePage", "conversation list and contacts"},
      {"page/conversationListPage", "ConversationListPage", "conversation list and contacts"},
      {"page/conversationPage", "ConversationPage", "conversation view"},
      {"page/foundPage", "HomePage", "conversation list and contacts"},
      {"page/momentBelmoCirclePage", "MomentBelmoCirclePage", "moments"},
      {"page/momentListPage", "MomentHomeListPage", "moments"},
      {"page/minePage", "MinePage", "account and workbench"},
      {"page/loginPage", "LoginPage", "account and workbench"},
      {"page/groupMember", "GroupMemberManagePage", "groups"},
      {"page/groupCardInfoPage", "GroupCardInfoPage", "groups"},
      {"page/userCardInfoPage", "UserCardInfoPage", "conversation list and contacts"},
      {"page/todoPage", "TodoPage", "account and workbench"},
      {"page/personalInfoPage", "PersonalInfoPage", "account and workbench"},
      {"page/userCardPage", "UserCardPage", "conversation list and contacts"},
      {"page/searchPage", "SearchPage", "conversation list and contacts"},
      {"page/zorviWebviewPage", "ZorviWebviewPage", "media viewers and web view"},
      {"page/qrScanPage", "QrScanPage", "media viewers and web view"},
      {"page/groupViewAllMembers", "GroupViewAllMembersPage", "groups"},
      {"page/groupManageName", "GroupManageNamePage", "groups"},
      {"page/groupManageNotice", "GroupManageNoticePage", "groups"},
      {"page/groupManageIntroduce", "GroupManageIntroducePage", "groups"},
      {"page/groupManageQRCode", "GroupManageQRCodePage", "groups"},
      {"page/PhotoViewGalleryPage", "PhotoViewGalleryPage", "media viewers and web view"},
      {"page/UnreadMessagePage", "UnreadMessagePage", "conversation list and contacts"},
      {"page/StarManPage", "StarManPage", "conversation list and contacts"},
      {"page/SetStarManPage", "SetStarManPage", "conversation list and contacts"},
      {"page/PcLoginedInPage", "PcLoginedInPage", "account and workbench"},
      {"page/downloadFilePage", "DownloadFilePage", "media viewers and web view"},
      {"page/codeParserPage", "CodeParserPage", "media viewers and web view"},
      {"page/videoPlayerPage", "VideoPlayerPage", "media viewers and web view"},
      {"page/mineSettingPage", "MineSettingPage", "account and workbench"},
      {"page/mineSettingNoticePage", "MineSettingNoticePage", "account and workbench"},
      {"page/mineAboutUsPage", "MineAboutUsPage", "account and workbench"},
      {"page/mineQrcodeCardPage", "MineQrcodeCardPage", "account and workbench"},
      {"page/groupAtPage", "GroupAtPage", "composer and stickers"},
      {"page/personalInfoMoodPage", "PersonalInfoMoodPage", "account and workbench"},
      {"page/mineMyfilePage", "MineMyfilePage", "account and workbench"},
      {"page/mineMyfileDetailPage", "MineMyfileDetailPage", "account and workbench"},
      {"page/conversationRecordPage", "ConversationRecordPage", "records and favourites"},
      {"page/conversationRecordFilePage", "ConversationRecordFilePage", "records and favourites"},
      {"page/conversationRecordPhotoPage", "ConversationRecordPhotoPage", "records and favourites"},
      {"page/momentHotTopPage", "MomentHotTopPage", "moments"},
      {"page/momentTopicPoolPage", "MomentTopicPoolPage", "moments"},
      {"page/momentSendCirclePage", "MomentSendCirclePage", "moments"},
      {"page/forwardSelectPage", "ForwardSelectPage", "records and favourites"},
      {"page/momentCircleDetailPage", "MomentCircleDetailPage", "moments"},
      {"page/momentAnonymousOrRealPage", "MomentAnonymousOrRealPage", "moments"},
      {"page/momentMinePage", "MomentMinePage", "moments"},
      {"pcPage/pcLoginPage", "PcLoginPage", "account and workbench"},
      {"page/momentCircleSearchPage", "MomentCircleSearchPage", "moments"},
      {"page/momentMyNoticePage", "MomentMyNoticePage", "moments"},
      {"page/groupJoinInfoPage", "GroupJoinInfoPage", "groups"},
      {"pcPage/emotionPage", "EmotionPage", "composer and stickers"},
      {"pcPage/sendCodePagePage", "SendCodePagePage", "composer and stickers"},
      {"pcPage/chatHistoryPcPage", "ChatHistoryPcPage", "records and favourites"},
      {"page/conversationTranspondPage", "ConversationTranspondPage", "records and favourites"},
      {"page/photoCropEditorPage", "PhotoCropEditorPage", "media viewers and web view"},
      {"page/privacyPage", "ZorviPrivicayPage", "account and workbench"},
      {"page/imageEditorPage", "ImageEditorPage", "media viewers and web view"},
      {"page/wifiConnectorPage", "WifiConnectorPage", "account and workbench"},
      {"page/momentTagDetailPage", "MomentTagDetailPage", "moments"},
      {"pcPage/screenCaptureEditorPage", "ScreenCaptureEditorPage", "desktop shell"},
      {"page/accessCodePage", "AccessCodePage", "account and workbench"},
      {"page/emotionSettingManagePage", "EmotionSettingManagePage", "composer and stickers"},
      {"pcPage/largeAvatarPage", "LargeAvatarPage", "account and workbench"},
      {"pcPage/starMarkUserPage", "StarMarkUserPagePage", "conversation list and contacts"},
      {"pcPage/groupManagePage", "GroupManagePagePage", "groups"},
      {"page/collectionMessageDetilPage", "CollectionMessageDetailPagePage",
       "records and favourites"},
      {"page/collectionMessageListPage", "CollectionMessagePage", "records and favourites"},
  };
  return rows;
}

bool RouteConfig::isRoute(const QString& name) {
  return find(name) != nullptr;
}

bool RouteConfig::isBuilt(const QString& name) {
  return pages().count(name) != 0;
}

QStringList RouteConfig::unbuiltRoutes() {
  QStringList out;
  for (const RouteEntry& e : table())
    if (!isBuilt(QString::fromLatin1(e.name)))
      out << QString::fromLatin1(e.name);
  return out;
}

void RouteConfig::attachBase(const QString& name, std::shared_ptr<platform::pages::PageBase> page) {
  if (!isRoute(name) || !page)
    throw std::invalid_argument("no such route: " + name.toStdString());
  pages()[name] = std::move(page);
}

void RouteConfig::detachAllForTest() {
  pages().clear();
}

bool RouteConfig::ensureBuilt(const QString& name) {
  const RouteEntry* entry = find(name);
  if (!entry) {
    Log::w(QStringLiteral("route ") + name + QStringLiteral(" is not in the route table"));
    return false;
  }
  if (!isBuilt(name)) {
    Log::w(QStringLiteral("route %1 (%2, %3) is not built yet: nothing opens")
               .arg(name, QString::fromLatin1(entry->page), QString::fromLatin1(entry->owner)));
    return false;
  }
  return true;
}

QWidget* RouteConfig::buildPage(const QString& name, const QVariantMap& arguments) {
  if (!ensureBuilt(name))
    return nullptr;
  return pages()[name]->buildWidget(arguments);
}
