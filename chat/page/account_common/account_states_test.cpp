// The account pages' state records: what each copy carries, what it shares
// and what it starts afresh, and the action values' text forms.
#include "page/large_avatar_page/large_avatar_page.h"
#include "page/login_page/login_page.h"
#include "page/mine_about_us_page/mine_about_us_page.h"
#include "page/mine_myfile_page/mine_myfile_page.h"
#include "page/mine_page/mine_page.h"
#include "page/mine_qrcode_card_page/mine_qrcode_card_page.h"
#include "page/mine_setting_notice_page/mine_setting_notice_page.h"
#include "page/mine_setting_page/mine_setting_page.h"
#include "page/pc_logined_in_page/pc_logined_in_page.h"
#include "page/personal_info_mood_page/personal_info_mood_page.h"
#include "page/personal_info_page/personal_info_page.h"
#include "page/splash_page/splash_page.h"
#include "page/today_todo_component/today_todo_component.h"
#include "page/zorvi_privicay_page/zorvi_privicay_page.h"
#include "page_pc/pc_login_page/pc_login_state.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(AccountStates, EachCopyCarriesItsFields) {
  // Each case fills a record, copies it, and says whether the copy is right.
  const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
      {"LoginState: values copied, controllers and nodes shared",
       [] {
         LoginState s;
         s.userName = "u";
         s.verifyCode = "1";
         s.countDown = 42;
         s.isBeta = true;
         s.peopleIndex = 3;
         s.isAgreeProtocol = true;
         s.showBeta = true;
         s.userNameController->setText("typed");
         const LoginState c = s.clone();
         return c.userName == "u" && c.verifyCode == "1" && c.countDown == 42 && c.isBeta &&
                c.peopleIndex == 3 && c.isAgreeProtocol && c.showBeta &&
                c.userNameController == s.userNameController &&
                c.userNameController->text() == "typed" &&
                c.verifyController == s.verifyController &&
                c.focusNodeUserName == s.focusNodeUserName &&
                c.focusNodeVerifyCode == s.focusNodeVerifyCode &&
                c.logoClickCount == s.logoClickCount;
       }},
      {"MineAboutUsState: app version kept, build version empty, a new empty controller",
       [] {
         MineAboutUsState s;
         s.appVersion = "3.2.1";
         s.buildVersion = "2024081214";
         s.textController = newTextController("2024081214");
         const MineAboutUsState c = s.clone();
         return c.appVersion == "3.2.1" && c.buildVersion.isEmpty() &&
                c.textController != s.textController && c.textController->text().isEmpty();
       }},
      {"MineState: card, app-store flag and entries",
       [] {
         MineState s;
         CardInfo card;
         card.name = "Demo";
         s.userInfo = card;
         s.isAppstore = true;
         MyConfigs entry;
         entry.entranceName = "files";
         s.myInformationList = {entry};
         const MineState c = s.clone();
         return c.userInfo && c.userInfo->name == std::optional<std::string>("Demo") &&
                c.isAppstore && c.myInformationList.size() == 1;
       }},
      {"PersonalInfoState: card, ops record and app-store flag",
       [] {
         PersonalInfoState s;
         s.userInfo = CardInfo();
         OpsUserInfoEntity ops;
         ops.sn = "E1";
         s.opsUserInfo = ops;
         s.isAppStore = true;
         const PersonalInfoState c = s.clone();
         return c.userInfo && c.opsUserInfo &&
                c.opsUserInfo->sn == std::optional<std::string>("E1") && c.isAppStore;
       }},
      {"PersonalInfoMoodState: the controller shared",
       [] {
         PersonalInfoMoodState s;
         s.mood = "m";
         s.moodOptionalEnum.resize(2);
         const PersonalInfoMoodState c = s.clone();
         return c.mood == "m" && c.moodOptionalEnum.size() == 2 && c.moodCtrl == s.moodCtrl;
       }},
      {"MineQrcodeCardState",
       [] {
         MineQrcodeCardState s{"h", "n", "x@y"};
         const MineQrcodeCardState c = s.clone();
         return c.headUrl == "h" && c.name == "n" && c.xmppId == "x@y";
       }},
      {"MineSettingState",
       [] {
         MineSettingState s;
         s.cacheFileSize = "1.00K";
         s.momentNotice = true;
         const MineSettingState c = s.clone();
         return c.cacheFileSize == std::optional<QString>("1.00K") && c.momentNotice;
       }},
      {"MineSettingNoticeState",
       [] {
         MineSettingNoticeState s;
         s.pushState = 17;
         s.pushOpen = s.showDetail = true;
         const MineSettingNoticeState c = s.clone();
         return c.pushState == 17 && c.pushOpen && c.showDetail && !c.onlineNotice &&
                !c.soundNotice && !c.vibrateNotice;
       }},
      {"ZorviPrivicayState",
       [] {
         ZorviPrivicayState s;
         s.isPrivacy = true;
         return s.clone().isPrivacy;
       }},
      {"LargeAvatarState",
       [] {
         LargeAvatarState s{QString("p"), "a", "u"};
         const LargeAvatarState c = s.clone();
         return c.selectAvatarUrl == std::optional<QString>("p") && c.avatarUrl == "a" &&
                c.userId == "u";
       }},
      {"SplashState: the loading image",
       [] {
         SplashState s;
         s.loadingImage.url = "https://x/y.png";
         return s.clone().loadingImage.url == s.loadingImage.url;
       }},
      {"TodayTodoState: the count",
       [] {
         TodayTodoState s;
         s.todayTodoCount = 7;
         return s.clone().todayTodoCount == 7;
       }},
      {"PcLoginState: a copy keeps the background picture and the logo count",
       [] {
         PcLoginState s;
         s.loginBgImage = "login_bg_7";
         s.userName = "a";
         const PcLoginState c = s;
         return c.loginBgImage == "login_bg_7" && c.userName == "a" &&
                c.logoClickCount == s.logoClickCount && c.textFieldIsObscure && c.firstIn;
       }},
  };
  for (const auto& [name, check] : cases)
    EXPECT_TRUE(check()) << name;
}

TEST(AccountStates, FreshRecordsStartAsTheirTablesSay) {
  const LoginState login;
  EXPECT_EQ(login.countDown, 0);
  EXPECT_FALSE(login.isAgreeProtocol || login.isBeta || login.showBeta);
  EXPECT_TRUE(login.userNameController->text().isEmpty());
  const MineSettingNoticeState notice;
  EXPECT_EQ(notice.pushState, 0);
  EXPECT_FALSE(notice.onlineNotice || notice.soundNotice || notice.vibrateNotice ||
               notice.pushOpen || notice.showDetail);
  EXPECT_FALSE(MineSettingState().cacheFileSize.has_value());
  EXPECT_FALSE(MineState().userInfo.has_value());
}

TEST(AccountStates, ActionValuesAreTheEnumerationsNamePointValue) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {LoginAction::switchAgreeProtocol, "LoginAction.switchAgreeProtocol"},
      {LoginAction::isBeta, "LoginAction.isBeta"},
      {MineAboutUsAction::updateAppVersion, "MineAboutUsAction.updateAppVersion"},
      {MineAction::setIsAppstore, "MineAction.setIsAppstore"},
      {MineMyfileAction::action, "MineMyfileAction.action"},
      {MineMyfileDetailAction::action, "MineMyfileDetailAction.action"},
      {MineQrcodeCardAction::action, "MineQrcodeCardAction.action"},
      {MineSettingAction::setMomentNotcie, "MineSettingAction.setMomentNotcie"},
      {MineSettingNoticeAction::updatePushStatusByIndex,
       "MineSettingNoticeAction.updatePushStatusByIndex"},
      {PcLoginedInAction::action, "PcLoginedInAction.action"},
      {PersonalInfoAction::setIsAppStore, "PersonalInfoAction.setIsAppStore"},
      {PersonalInfoMoodAction::clearMoodCtrl, "PersonalInfoMoodAction.clearMoodCtrl"},
      {ZorviPrivicayAction::action, "ZorviPrivicayAction.action"},
  };
  for (const auto& [value, text] : values)
    EXPECT_EQ(value, text);
}

}  // namespace
