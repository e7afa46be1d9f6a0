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
