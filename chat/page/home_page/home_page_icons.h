// The home page's glyphs and its two menu images ("send_log", "star_man"),
// drawn here in the colour asked for.
#pragma once

#include <QColor>
#include <QPixmap>

enum class HomeIcon {
  message,
  workbench,
  accessCard,
  moment,
  backToTop,
  me,
  search,
  more,
  scan,
  myMoments,
  group,
  read,
  sendLog,  // the "send_log" image (its own colours)
  starMan,  // the "star_man" image (its own colours)
};

QPixmap homeIcon(HomeIcon icon, int size, QColor color = Qt::black);
