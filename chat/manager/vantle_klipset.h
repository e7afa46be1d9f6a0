// The app's side of the clipboard plug-in's channel "klipset".
#pragma once

#include <QVariant>
#include <QVariantList>

#include <QCoro/QCoroTask>

class VantleKlipset {
 public:
  // Writes the entries ({"type", "value"} maps of text). The plug-in sends no
  // answer; the task ends once the call is delivered.
  static QCoro::Task<QVariant> setData(QVariantList entries);
  // The clipboard's entries, or null.
  static QCoro::Task<QVariant> getData(bool flag = false);
};
