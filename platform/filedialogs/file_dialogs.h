// The desktop's file choosers: the system save dialog, the open dialog and the folder chooser, or
// the chooser a test installs in their place (header only; Qt Widgets).
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <utility>

namespace platform::filedialogs {

struct Chooser {
  // The path to save to (empty: cancelled).
  std::function<QString(QWidget* parent, const QString& prompt, const QString& suggestedName)>
      saveFile;
  // An existing folder (empty: cancelled).
  std::function<QString(QWidget* parent, const QString& prompt)> folder;
  // Existing files matching `filter` ("Pictures (*.png *.jpg)"), several when
  // `many` (empty: cancelled).
  std::function<
      QStringList(QWidget* parent, const QString& prompt, const QString& filter, bool many)>
      openFiles;
};

inline Chooser& installedChooser() {
  static Chooser chooser;
  return chooser;
}

// Replaces the system dialogs; members left empty keep them.
inline void install(Chooser chooser) {
  installedChooser() = std::move(chooser);
}

inline QString saveFileName(QWidget* parent, const QString& prompt, const QString& suggestedName) {
  if (const auto& f = installedChooser().saveFile)
    return f(parent, prompt, suggestedName);
  return QFileDialog::getSaveFileName(parent, prompt, suggestedName);
}

inline QString existingFolder(QWidget* parent, const QString& prompt) {
  if (const auto& f = installedChooser().folder)
    return f(parent, prompt);
  return QFileDialog::getExistingDirectory(parent, prompt);
}

inline QStringList openFiles(QWidget* parent,
                             const QString& prompt,
                             const QString& filter,
                             bool many) {
  if (const auto& f = installedChooser().openFiles)
    return f(parent, prompt, filter, many);
  // Qt's own dialog: the same on every desktop, and its file name field takes typed paths.
  if (many)
    return QFileDialog::getOpenFileNames(parent, prompt, QString(), filter, nullptr,
                                         QFileDialog::DontUseNativeDialog);
  const QString one = QFileDialog::getOpenFileName(parent, prompt, QString(), filter, nullptr,
                                                   QFileDialog::DontUseNativeDialog);
  return one.isEmpty() ? QStringList() : QStringList{one};
}

}  // namespace platform::filedialogs
