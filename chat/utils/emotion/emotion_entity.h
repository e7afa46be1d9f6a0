// One emoticon of a package.
#pragma once

#include <QString>

struct EmotionEntity {
  QString shortcut;   // key inside its package; a favourite's subkey
  QString id;         // the package file's "id"; empty for a favourite
  QString fileOrg;    // full-size image (path or URL)
  QString fileFixed;  // preview image (path or URL)
  bool isSmall = false;
};
