// The desktop's file choosers: the system save dialog, the open dialog and the folder chooser, or
// the chooser a test installs in their place (header only; Qt Widgets).
#pragma once

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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

// Where the next dialog opens: the folder of the last choice in this process,
// else the user's home (never the process's working folder).
inline QString& lastFolder() {
  static QString folder;
  return folder;
}

inline QString startFolder() {
  const QString last = lastFolder();
  return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

inline void remember(const QString& chosen, bool isFolder) {
  if (!chosen.isEmpty())
    lastFolder() = isFolder ? chosen : QFileInfo(chosen).absolutePath();
}

inline QString saveFileName(QWidget* parent, const QString& prompt, const QString& suggestedName) {
  if (const auto& f = installedChooser().saveFile)
    return f(parent, prompt, suggestedName);
  const QString suggested = suggestedName.isEmpty() || QFileInfo(suggestedName).isAbsolute()
                                ? suggestedName
                                : QDir(startFolder()).filePath(suggestedName);
  // Qt's own dialog, as for opening: its texts follow the interface language.
  const QString chosen =
      QFileDialog::getSaveFileName(parent, prompt, suggested.isEmpty() ? startFolder() : suggested,
                                   QString(), nullptr, QFileDialog::DontUseNativeDialog);
  remember(chosen, false);
  return chosen;
}

// The texts of Qt's own save dialog in the program's language (empty ones keep Qt's).
struct DialogTexts {
  QString lookIn, fileName, fileType, accept, reject;
};

// The save dialog with its texts in the program's language: Qt's own dialog, whose labels can
// be set (the desktop's native one speaks the desktop's language by itself).
inline QString saveFileName(QWidget* parent,
                            const QString& prompt,
                            const QString& suggestedPath,
                            const DialogTexts& texts) {
  if (const auto& f = installedChooser().saveFile)
    return f(parent, prompt, suggestedPath);
  QFileDialog dialog(parent, prompt, suggestedPath);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const std::pair<QFileDialog::DialogLabel, const QString*> labels[] = {
      {QFileDialog::LookIn, &texts.lookIn},
      {QFileDialog::FileName, &texts.fileName},
      {QFileDialog::FileType, &texts.fileType},
      {QFileDialog::Accept, &texts.accept},
      {QFileDialog::Reject, &texts.reject}};
  for (const auto& [label, text] : labels)
    if (!text->isEmpty())
      dialog.setLabelText(label, *text);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return QString();
  return dialog.selectedFiles().first();
}

inline QString existingFolder(QWidget* parent, const QString& prompt) {
  if (const auto& f = installedChooser().folder)
    return f(parent, prompt);
  const QString chosen = QFileDialog::getExistingDirectory(
      parent, prompt, startFolder(), QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  remember(chosen, true);
  return chosen;
}

inline QStringList openFiles(QWidget* parent,
                             const QString& prompt,
                             const QString& filter,
                             bool many) {
  if (const auto& f = installedChooser().openFiles)
    return f(parent, prompt, filter, many);
  // Qt's own dialog: the same on every desktop, and its file name field takes typed paths.
  QStringList chosen;
  if (many) {
    chosen = QFileDialog::getOpenFileNames(parent, prompt, startFolder(), filter, nullptr,
                                           QFileDialog::DontUseNativeDialog);
  } else {
    const QString one = QFileDialog::getOpenFileName(parent, prompt, startFolder(), filter, nullptr,
                                                     QFileDialog::DontUseNativeDialog);
    if (!one.isEmpty())
      chosen << one;
  }
  if (!chosen.isEmpty())
    remember(chosen.front(), false);
  return chosen;
}

}  // namespace platform::filedialogs
