#include "manager/update_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_file_net_manager.h"
#include "models/zorvi_base_info.h"
#include "tools/dio_manager.h"
#include "tools/file_util.h"
#include "tools/one_shot.h"
#include "tools/update_signature.h"
#include "tools/vantle_device_info.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/text_utils.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <stdexcept>

std::unique_ptr<UpdateUi> makeUpdateDialogs();  // update_manager_dialogs.cpp

namespace {

struct UpdateSettings {
  std::optional<QString> clientName;
  std::optional<QByteArray> publicKey;
  UpdateUi* ui = nullptr;
};

UpdateSettings& updateSettings() {
  static UpdateSettings s;
  return s;
}

const QString kDownloadFailed = QStringLiteral("下载文件失败");

QString updateEncoded(const QString& v) {
  return QString::fromLatin1(QUrl::toPercentEncoding(v));
}

}  // namespace

UpdateManager& UpdateManager::instance() {
  static UpdateManager manager;
  return manager;
}

void UpdateManager::setUi(UpdateUi* ui) {
  updateSettings().ui = ui;
}

UpdateUi& UpdateManager::ui() {
  if (updateSettings().ui)
    return *updateSettings().ui;
  static std::unique_ptr<UpdateUi> dialogs = makeUpdateDialogs();
  return *dialogs;
}

QString UpdateManager::clientName() {
  if (auto& v = updateSettings().clientName)
    return *v;
  const QString set = qEnvironmentVariable("ZORVI_UPDATE_CLIENT_NAME");
  return set.isEmpty() ? QStringLiteral("zorvi_mac") : set;
}

void UpdateManager::setClientName(const QString& name) {
  updateSettings().clientName = name;
}

QByteArray UpdateManager::publicKey() {
  if (auto& v = updateSettings().publicKey)
    return *v;
  return qgetenv("ZORVI_UPDATE_PUBLIC_KEY");
}

void UpdateManager::setPublicKey(const QByteArray& pem) {
  updateSettings().publicKey = pem;
}

void UpdateManager::resetForTest() {
  result_.reset();
  notes_.reset();
  state_ = {};
  cancelToken_.reset();
  dialogShown_ = false;
  downloading_ = false;
  updateSettings().clientName.reset();
  updateSettings().publicKey.reset();
}

QCoro::Task<void> UpdateManager::checkUpdate(bool manual, bool showResult) {
  bool ok = false;
  const std::int64_t version = VantleDeviceInfo::instance().buildVersion.toLongLong(&ok, 10);
  if (!ok)
    throw std::invalid_argument("the build version is no decimal integer");
  co_await checkUpdateByVersion(manual, version, showResult);
}

QCoro::Task<void> UpdateManager::checkUpdateByVersion(bool manual,
                                                      std::int64_t version,
                                                      bool showResult) {
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::httpurl + QStringLiteral("/nck/client/get_version.belmo?clientname=") +
      updateEncoded(clientName()) + QStringLiteral("&u=") +
      updateEncoded(ZorviBaseInfo::_instance().userName) + QStringLiteral("&ver=") +
      QString::number(version));
  auto reply = co_await DioManager::instance().getRequestSync<Json>(url);
  std::optional<UpdateResult> answer;
  if (reply.ret && reply.data && reply.data->is_object()) {
    try {
      UpdateResult r;
      updateResultFromJson(r, *reply.data);
      answer = r;
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("update answer not understood: ") + QString::fromUtf8(e.what()));
    }
  }
  if (!answer) {
    if (showResult)
      showLatestOrFailDialog(1);
    co_return;
  }
  result_ = answer;
  const bool isUpdated = answer->isUpdated.value_or(false);
  const bool force = answer->forceUpdate.value_or(false);
  if (isUpdated) {
    if (force || manual) {
      notes_ = answer->message ? std::optional<QString>(QString::fromStdString(*answer->message))
                               : std::nullopt;
      state_.totalSize = FileUtil::getFormatFileSize(answer->fileSize.value_or(0));
      showNoticeDialog();
    }
  } else if (showResult) {
    showLatestOrFailDialog(0);
  }
  EventBus::instance().commit(QStringLiteral("show_hide_update_redpoint"), isUpdated);
  if (answer->istesting.value_or(false))
    platform::async::spawn(reportGrey(answer->version.value_or(version)));
}

QCoro::Task<void> UpdateManager::reportGrey(std::int64_t version) {
  const Json body = {{"clientname", clientName().toStdString()},
                     {"user", ZorviBaseInfo::_instance().userName.toStdString()},
                     {"ver", version}};
  auto reply = co_await DioManager::instance().postRequestSync<Json>(
      UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl +
                                   QStringLiteral("/nck/client/report_upgrade.belmo")),
      body);
  if (reply.ret)
    Log::f(QStringLiteral("灰度上报成功"));
}

void UpdateManager::showNoticeDialog() {
  if (!result_)
    return;
  const std::int64_t size = result_->fileSize.value_or(0);
  const QString sizeLine =
      size > 0 ? QStringLiteral("文件大小: ") + FileUtil::getFormatFileSize(size) : QString();
  ui().showNotice(notes_.value_or(QString()), sizeLine, result_->forceUpdate.value_or(false),
                  [this] { showDownloadDialog(); });
}

void UpdateManager::showDownloadDialog() {
  // One download at a time: a second press shows the running one.
  if (!downloading_)
    platform::async::spawn(downloadApk());
  dialogShown_ = true;
  ui().showDownload(state_, [this] { dialogShown_ = false; });
}

void UpdateManager::refresh() {
  if (dialogShown_)
    ui().refreshDownload(state_);
}

void UpdateManager::fail(const QString& status) {
  state_.status = status;
  downloading_ = false;
  refresh();
}

QString UpdateManager::targetPath() const {
  QString name =
      clientName() + QLatin1Char('_') + QString::number(result_ ? result_->version.value_or(0) : 0);
  if (result_ && result_->linkUrl) {
    const QString suffix =
        QFileInfo(QUrl(QString::fromStdString(*result_->linkUrl)).path()).suffix();
    if (!suffix.isEmpty())
      name += QLatin1Char('.') + suffix;
  }
  return FileUtil::getDownloadFilePath() + QStringLiteral("/update/") +
         FileUtil::safeFileName(name);
}

// The MD5 of the answer, then the detached signature against the set key.
QCoro::Task<bool> UpdateManager::verified(QString path) {
  const QString want = QString::fromStdString(result_->md5.value_or("")).toLower();
  const QString have = FileUtil::fileToMd5(path);
  if (want.isEmpty() || have != want) {
    Log::w(QStringLiteral("update file fails the MD5 check: ") + QFileInfo(path).fileName());
    co_return false;
  }
  const QByteArray key = publicKey();
  if (key.trimmed().isEmpty()) {
    Log::w(
        QStringLiteral("update file not opened: no public key is set (ZORVI_UPDATE_PUBLIC_KEY)"));
    co_return false;
  }
  const QString link = QString::fromStdString(result_->linkUrl.value_or(""));
  OneShot<std::optional<QString>> fetched;
  FileNetManager::downloadFile(
      link + QStringLiteral(".sig"), [fetched](int, const QString&) { fetched.set(std::nullopt); },
      [fetched](const QString& p) { fetched.set(p); }, nullptr, nullptr, std::nullopt,
      QFileInfo(path).absolutePath());
  const std::optional<QString> sigPath = co_await fetched;
  QByteArray signature;
  if (sigPath) {
    QFile f(*sigPath);
    if (f.open(QIODevice::ReadOnly))
      signature = f.readAll();
    QFile::remove(*sigPath);
  }
  QString why;
  if (!sigPath || !UpdateSignature::verifyFile(path, signature, key, &why)) {
    Log::w(QStringLiteral("update file fails the signature check: ") +
           (sigPath ? why : QStringLiteral("the signature cannot be downloaded")));
    co_return false;
  }
  co_return true;
}

QCoro::Task<void> UpdateManager::downloadApk() {
  if (!result_) {
    ui().toast(QStringLiteral("下载异常"));
    co_return;
  }
  if (downloading_)
    co_return;
  downloading_ = true;
  const QString target = targetPath();
  QDir().mkpath(QFileInfo(target).absolutePath());
  if (QFileInfo::exists(target)) {
    if (co_await verified(target)) {
      downloading_ = false;
      ui().closeTopDialog();
      launchFileAfterDownload(target);
      co_return;
    }
    QFile::remove(target);
  }
  const QString link = QString::fromStdString(result_->linkUrl.value_or(""));
  if (link.isEmpty()) {
    downloading_ = false;
    ui().toast(QStringLiteral("下载链接异常"));
    co_return;
  }
  cancelToken_ = std::make_shared<CancelToken>();
  OneShot<std::optional<QString>> done;
  FileNetManager::downloadFile(
      link,
      [this, done](int, const QString&) {
        state_.status = QStringLiteral("下载失败，请检查网络连接");
        done.set(std::nullopt);
      },
      [done](const QString& p) { done.set(p); }, cancelToken_,
      [this](std::int64_t received, std::int64_t total) {
        state_.receivedSize = FileUtil::getFormatFileSize(received);
        state_.status = state_.receivedSize + QStringLiteral(" / ") + state_.totalSize;
        state_.progress = total > 0 ? double(received) / double(total) : 0;
        Log::f(QStringLiteral("下载进度 progress: %1 %2 %3")
                   .arg(state_.progress)
                   .arg(received)
                   .arg(total));
        refresh();
      },
      std::nullopt, QFileInfo(target).absolutePath());
  const std::optional<QString> path = co_await done;
  if (!path) {
    fail(state_.status);
    co_return;
  }
  Log::f(QStringLiteral("下载完成 data ") + *path);
  if (path->isEmpty() || !QFileInfo::exists(*path)) {
    fail(kDownloadFailed);
    co_return;
  }
  if (!co_await verified(*path)) {
    QFile::remove(*path);
    fail(kDownloadFailed);
    co_return;
  }
  QFile::remove(target);
  if (!QFile::rename(*path, target)) {
    QFile::remove(*path);
    Log::w(QStringLiteral("update file cannot be moved to ") + target);
    fail(kDownloadFailed);
    co_return;
  }
  downloading_ = false;
  ui().closeTopDialog();
  launchFileAfterDownload(target);
}

void UpdateManager::showLatestOrFailDialog(int kind) {
  ui().showLatestOrFail(kind);
}
