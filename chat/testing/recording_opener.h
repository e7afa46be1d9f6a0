// A stand-in for the desktop's opener (the xdg-open that the toolkit starts for
// an address when no desktop of its own is named) that appends each address it
// is handed, one a line, to a record file.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace testing_support {

// Writes the opener to `folder`/bin and puts it first on the PATH of `env`; the
// desktop's name is taken out of `env` so that the opener is what is used.
inline bool recordingOpener(const QString& folder,
                            const QString& record,
                            QProcessEnvironment& env) {
  QDir().mkpath(folder + "/bin");
  QFile opener(folder + "/bin/xdg-open");
  if (!opener.open(QIODevice::WriteOnly))
    return false;
  opener.write(("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record + "'\n").toUtf8());
  opener.close();
  opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert("PATH", folder + "/bin:" + env.value("PATH"));
  for (const char* desktop :
       {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
    env.remove(desktop);
  return true;
}

// The same opener for this process itself: its own environment changed so.
inline bool recordingOpenerHere(const QString& folder, const QString& record) {
  const QProcessEnvironment before = QProcessEnvironment::systemEnvironment();
  QProcessEnvironment env = before;
  if (!recordingOpener(folder, record, env))
    return false;
  for (const QString& key : before.keys())
    if (!env.contains(key))
      qunsetenv(key.toLocal8Bit().constData());
  qputenv("PATH", env.value("PATH").toLocal8Bit());
  return true;
}

// The lines of the record so far.
inline QStringList recordedLines(const QString& record) {
  QFile f(record);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace testing_support
