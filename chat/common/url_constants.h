// Addresses built once on the navigation configuration's bases.
#pragma once

#include <QString>

class UrlConstants {
 public:
  // The server's sticker packs: the file address + "/file/v1/emo/d/e/config?p=Mac",
  // fixed at its first use (a later navigation change does not move it).
  static const QString& SERVICE_EMOTION_URL();
};
