#include "plugin/linux/extend_screen/modal/DKWExtendScreen.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/display/display_config.h"
#include "plugin/linux/extend_screen/modal/DKWAudioSwitch.h"
#include "plugin/linux/extend_screen/modal/screen_list.h"

namespace lumora::plugin {

PluginLogContext g_extend_screen_log("src/plugin/linux/extend_screen/modal/DKWExtendScreen");

DKWExtendScreen& DKWExtendScreen::sharedInstance() {
  static DKWExtendScreen* instance = new DKWExtendScreen;
  return *instance;
}

void DKWExtendScreen::setPluginContext(PluginContext* context) {
  g_extend_screen_log.Set(context);
}

void DKWExtendScreen::logLanguage() {
  // The user's first preferred language: $LANGUAGE's first entry, else $LANG, as a tag.
  std::string tag;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    tag = list;
    tag = tag.substr(0, tag.find(':'));
  } else if (const char* lang = std::getenv("LANG"); lang && *lang) {
    tag = lang;
  }
  tag = tag.substr(0, tag.find('.'));
  for (char& ch : tag)
    if (ch == '_')
      ch = '-';
  if (tag.empty() || tag == "C" || tag == "POSIX") {
    PLUGIN_LOG(g_extend_screen_log, kPluginLogInfo)
        << "no current language, languages Array == nil";
    return;
  }
  PLUGIN_LOG(g_extend_screen_log, kPluginLogInfo) << "DKWSDKUtil current language = " << tag;
  bool known = tag == "zh-Hans-CN" || tag == "zh-Hant-CN" || tag == "zh-Hans" || tag == "en-CN" ||
               tag == "en" || tag.rfind("zh", 0) == 0;
  if (!known)
    PLUGIN_LOG(g_extend_screen_log, kPluginLogInfo)
        << "DKWExtendScreenView don't know what lanaguage is!";
}

bool DKWExtendScreen::startVOSK() {
  bool made = false;
  PLUGIN_LOG(g_extend_screen_log, kPluginLogInfo) << "startVOSK Success";
  airplay_started_ = true;
  logLanguage();
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (c && !xcb_connection_has_error(c)) {
    // A display made before is replaced in one step (SetMonitor), never seen to go away.
    std::vector<::platform::display::Monitor> screens;
    for (const ::platform::display::Monitor& m :
         OrderScreens(::platform::display::ListMonitors(c, screen)))
      if (m.name != kExtendMonitorName)
        screens.push_back(m);
    int w = 0;
    int h = 0;
    if (!screens.empty() && ::platform::display::GetScreenSize(c, screen, &w, &h)) {
      const ::platform::display::Monitor& main = screens[0];
      ::platform::display::MonitorSpec ext;
      ext.name = kExtendMonitorName;
      ext.x = main.x + static_cast<int>(main.width);
      ext.y = main.y;
      ext.width = main.width;
      ext.height = main.height;
      int need_w = ext.x + static_cast<int>(ext.width);
      int need_h = ext.y + static_cast<int>(ext.height);
      int r = 0;
      if (need_w > w || need_h > h) {
        r = ::platform::display::SetScreenSize(c, screen, std::max(w, need_w), std::max(h, need_h));
        if (r == 0 && grown_from_width_ == 0) {
          grown_from_width_ = w;
          grown_from_height_ = h;
        }
      }
      if (r == 0)
        r = ::platform::display::SetMonitor(c, screen, ext);
      if (r != 0)
        PLUGIN_LOG(g_extend_screen_log, kPluginLogWarning)
            << "startVOSK: no extended display, the screen cannot hold it: " << r;
      made = r == 0;
    }
  } else {
    PLUGIN_LOG(g_extend_screen_log, kPluginLogError) << "startVOSK: no X display";
  }
  if (c)
    xcb_disconnect(c);
  DKWAudioSwitch::sharedInstance().recordAudioDevice();
  return made;
}

void DKWExtendScreen::stopVOSK() {
  PLUGIN_LOG(g_extend_screen_log, kPluginLogInfo) << "stopVOSK Success";
  airplay_started_ = false;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (c && !xcb_connection_has_error(c)) {
    ::platform::display::DeleteMonitor(c, screen, kExtendMonitorName);
    if (grown_from_width_ > 0)
      ::platform::display::SetScreenSize(c, screen, grown_from_width_, grown_from_height_);
  }
  grown_from_width_ = 0;
  grown_from_height_ = 0;
  if (c)
    xcb_disconnect(c);
}

}  // namespace lumora::plugin
