// Client updates: the version check, the offer, the download of the installer
// (checked by MD5 and by its detached signature before anything opens it),
// opening it through the dispatcher and quitting 5 s later.
#pragma once

#include "models/result/update_result.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class CancelToken;

// What the download dialog shows.
struct UpdateDownloadState {
  double progress = 0;
  QString totalSize;     // formatted size of the offered file
  QString receivedSize;  // formatted bytes received so far
  QString status;        // the line under the progress bar
};

// The dialogs and toasts of an update; the client's own are the default.
class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  // The offer. `sizeLine` is empty when it is left out; a forced offer has no
  // next-time button. `updateNow` closes it and opens the download dialog.
  virtual void showNotice(const QString& notes,
                          const QString& sizeLine,
                          bool forced,
                          std::function<void()> updateNow) = 0;
  // The download dialog over `state`; `hidden` runs when its hide button closes it.
  virtual void showDownload(const UpdateDownloadState& state, std::function<void()> hidden) = 0;
  virtual void refreshDownload(const UpdateDownloadState& state) = 0;
  // 0: the latest version runs; 1: no update information.
  virtual void showLatestOrFail(int kind) = 0;
  virtual void closeTopDialog() = 0;
  virtual void toast(const QString& text) = 0;
};

class UpdateManager {
 public:
  static UpdateManager& instance();
  // Installs `ui` (not owned); nullptr goes back to the client's dialogs.
  static void setUi(UpdateUi* ui);

  // Checks with the client's own build number; throws std::invalid_argument,
  // before any request, when it is no decimal integer.
  QCoro::Task<void> checkUpdate(bool manual, bool showResult = true);
  QCoro::Task<void> checkUpdateByVersion(bool manual, std::int64_t version, bool showResult = true);
  // Tells the server that this user runs a test build.
  QCoro::Task<void> reportGrey(std::int64_t version);

  void showNoticeDialog();
  // Opens the download dialog; starts the download unless one is running.
  void showDownloadDialog();
  QCoro::Task<void> downloadApk();
  // Hands the file to the dispatcher; the client quits 5 s later.
  void launchFileAfterDownload(const QString& path);
  void showLatestOrFailDialog(int kind);

  const std::optional<UpdateResult>& lastResult() const { return result_; }
  const UpdateDownloadState& downloadState() const { return state_; }
  bool downloading() const { return downloading_; }
  const std::optional<QString>& notes() const { return notes_; }
  // "<client name>_<version><the link's extension>" in "update" of the download folder.
  QString targetPath() const;

  // Settings: the name the server knows this client by ("ZORVI_UPDATE_CLIENT_NAME",
  // default "zorvi_mac") and the PEM public key installers are signed for
  // ("ZORVI_UPDATE_PUBLIC_KEY", empty by default: nothing is opened).
  static QString clientName();
  static void setClientName(const QString& name);
  static QByteArray publicKey();
  static void setPublicKey(const QByteArray& pem);

  void resetForTest();

 private:
  UpdateManager() = default;
  UpdateUi& ui();
  void refresh();
  void fail(const QString& status);
  QCoro::Task<bool> verified(QString path);

  std::optional<UpdateResult> result_;
  std::optional<QString> notes_;
  UpdateDownloadState state_;
  std::shared_ptr<CancelToken> cancelToken_;
  bool dialogShown_ = false;
  bool downloading_ = false;
};
