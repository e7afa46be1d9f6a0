// The user service agreement or the privacy policy ("page/privacyPage",
// argument {"isPrivacy"}): one of the two documents shipped with the client in
// an embedded web view, loaded as a data address (so no page bridge answers it).
#pragma once

#include "platform/pages/page.h"

#include <QPointer>
#include <QString>

#include <memory>

class QWebEngineView;

struct ZorviPrivicayState {
  bool isPrivacy = false;
  ZorviPrivicayState clone() const { return *this; }
};

namespace ZorviPrivicayAction {
inline constexpr const char* action = "ZorviPrivicayAction.action";
}

class ZorviPrivicayPage {
 public:
  static constexpr const char* kRoute = "page/privacyPage";
  static std::shared_ptr<platform::pages::Page<ZorviPrivicayState>> create();
  // The document's resource and the page's title.
  static QString documentPath(bool isPrivacy);
  static QString title(bool isPrivacy);
  // The data address the document is loaded as.
  static QString dataAddress(const QString& html);
  // The web view of the page shown last (the process-wide controller).
  static QWebEngineView* controller();
};

void registerZorviPrivicayPage();
