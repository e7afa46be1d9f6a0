// A user's QR business card ("page/mineQrcodeCardPage", arguments {"headUrl",
// "name", "xmppId"}): avatar, name and a version-3 code of "zorvi://user?id="
// followed by the jid.
#pragma once

#include "platform/pages/page.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

struct MineQrcodeCardState {
  QString headUrl;
  QString name;
  QString xmppId;
  MineQrcodeCardState clone() const { return *this; }
};

namespace MineQrcodeCardAction {
inline constexpr const char* action = "MineQrcodeCardAction.action";
}

class MineQrcodeCardPage {
 public:
  static constexpr const char* kRoute = "page/mineQrcodeCardPage";
  static constexpr const char* kPrefix = "zorvi://user?id=";
  static constexpr int kQuietZone = 35;
  static std::shared_ptr<platform::pages::Page<MineQrcodeCardState>> create();
  // The code's modules (29 x 29, true for black) of the card text, or none
  // when the text does not fit version 3 at level L.
  static std::optional<std::vector<std::vector<bool>>> modules(const QString& xmppId);
  // The code drawn `side` wide with its quiet zone on a transparent ground;
  // a null image when the text does not fit.
  static QImage render(const QString& xmppId, int side);
};

void registerMineQrcodeCardPage();
