// The signature editor ("page/personalInfoMoodPage", argument {"mood"}): free
// text plus the server's quick signatures; saving announces the change with
// "REFRESH_PERSONAL_INFO" and closes the page.
#pragma once

#include "models/result/personal_info_mood.h"
#include "page/account_common/account_controllers.h"

#include "platform/pages/page.h"

#include <QString>

#include <memory>
#include <vector>

struct PersonalInfoMoodState {
  QString mood;
  std::vector<PersonalMood> moodOptionalEnum;
  AccountTextControllerPtr moodCtrl = newTextController();
  PersonalInfoMoodState clone() const { return *this; }
};

namespace PersonalInfoMoodAction {
inline constexpr const char* action = "PersonalInfoMoodAction.action";
inline constexpr const char* clearMoodCtrl = "PersonalInfoMoodAction.clearMoodCtrl";      // none
inline constexpr const char* setMoodOptional = "PersonalInfoMoodAction.setMoodOptional";  // QString
inline constexpr const char* setMoodOptionalEnum =
    "PersonalInfoMoodAction.setMoodOptionalEnum";  // vector<PersonalMood>
inline constexpr const char* updateMoodCtrl = "PersonalInfoMoodAction.updateMoodCtrl";  // QString
}  // namespace PersonalInfoMoodAction

class PersonalInfoMoodActionCreator {
 public:
  static platform::pages::Action action();
  static platform::pages::Action clearMoodCtrl();
  static platform::pages::Action setMoodOptional(const QString& text);
  static platform::pages::Action setMoodOptionalEnum(std::vector<PersonalMood> list);
  static platform::pages::Action updateMoodCtrl(const QString& text);
};

class PersonalInfoMoodPage {
 public:
  static constexpr const char* kRoute = "page/personalInfoMoodPage";
  static std::shared_ptr<platform::pages::Page<PersonalInfoMoodState>> create();
  // The text one quick signature adds: its icon, then its words.
  static QString optionalText(const PersonalMood& mood);
};

void registerPersonalInfoMoodPage();
