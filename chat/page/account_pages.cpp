#include "page/account_pages.h"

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
#include "page/zorvi_privicay_page/zorvi_privicay_page.h"

void registerAccountPages() {
  registerLoginPage();
  registerZorviPrivicayPage();
  registerPcLoginedInPage();
  registerMinePage();
  registerPersonalInfoPage();
  registerPersonalInfoMoodPage();
  registerMineQrcodeCardPage();
  registerMineAboutUsPage();
  registerMineSettingPage();
  registerMineSettingNoticePage();
  registerMineMyfilePages();
}
