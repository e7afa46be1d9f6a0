#include "app/update_framework.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

#include "app/app_log.h"
#include "app/lumora_crash_report.h"
#include "app/lumora_settings.h"
#include "base/net/net_settings.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {

namespace {

const char kAutoUpdateSource[] = "src/app/mac/Lumora/Lumora/Update/DKWAutoUpdate";

PackageShower& Shower() {
  static PackageShower shower;
  return shower;
}

QString& FileViewerBus() {
  static QString address;
  return address;
}

// Asks the file manager to show `urls` (`method`: ShowItems or ShowFolders); false when no file
// manager answered.
bool CallFileManager(const QString& method, const QStringList& urls) {
  QDBusConnection bus =
      FileViewerBus().isEmpty()
          ? QDBusConnection::sessionBus()
          : QDBusConnection::connectToBus(FileViewerBus(), QStringLiteral("lumora-file-viewer"));
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                     QStringLiteral("org.freedesktop.FileManager1"), method);
  call << urls << QString();
  const QDBusMessage answer = bus.call(call, QDBus::Block, 3000);
  return answer.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

::platform::update::UpdaterSettings UpdaterSettingsFromSettings() {
  ::platform::userdefaults::UserDefaults d(SettingsPath());
  d.load();
  ::platform::update::UpdaterSettings s;
  const QByteArray::FromBase64Result key =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(d.stringValue("update_public_key")),
                                     QByteArray::AbortOnBase64DecodingErrors);
  if (key.decodingStatus == QByteArray::Base64DecodingStatus::Ok && key.decoded.size() == 32)
    s.public_key = key.decoded;
  s.ca_file = QString::fromStdString(base::GetNetSettings().tls_ca_file);
  s.download_dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  s.current_version = QString::fromLatin1(kLumoraVersion);
  return s;
}

void SetPackageShowerForTesting(PackageShower shower) {
  Shower() = std::move(shower);
}

void ShowPackage(const QString& path) {
  if (Shower()) {
    Shower()(path);
    return;
  }
  APP_LOG(5, kAutoUpdateSource) << "show the update package";
  if (!CallFileManager(QStringLiteral("ShowItems"), {QUrl::fromLocalFile(path).toString()})) {
    // No file manager: the system's handler for the package's type opens it (the user's press
    // asked for it; it installs only through that handler's own questions).
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }
}

void SetFileViewerBusForTesting(const QString& address) {
  if (!FileViewerBus().isEmpty())
    QDBusConnection::disconnectFromBus(QStringLiteral("lumora-file-viewer"));
  FileViewerBus() = address;
}

bool ShowFolder(const QString& path) {
  const QUrl url = QUrl::fromLocalFile(path);
  if (CallFileManager(QStringLiteral("ShowFolders"), {url.toString()}))
    return true;
  // No file manager: the desktop's opener for a folder (a file address, no shell).
  return QDesktopServices::openUrl(url);
}

PlatformUpdateFramework::PlatformUpdateFramework(::platform::update::UpdaterSettings settings,
                                                 DKWAutoUpdate* driver)
    : updater_(std::make_unique<::platform::update::FeedUpdater>(std::move(settings))) {
  using ::platform::update::FeedUpdater;
  auto* u = updater_.get();
  QObject::connect(u, &FeedUpdater::validUpdateFound, u, [driver](const QString& version) {
    APP_LOG(5, kAutoUpdateSource) << "valid update " << version.toStdString();
    driver->didFindValidUpdate();
  });
  QObject::connect(u, &FeedUpdater::noUpdateFound, u, [driver] { driver->didNotFindUpdate(); });
  QObject::connect(u, &FeedUpdater::stageReached, u, [driver](int stage) {
    // Found is told by its own event; the progress starts with the download.
    driver->didShowAutoUpdateProgress(stage);
  });
  QObject::connect(u, &FeedUpdater::packageReady, u, [driver](const QString& path) {
    driver->didShowCustomViewWithInstall([path] { ShowPackage(path); });
  });
  QObject::connect(u, &FeedUpdater::failed, u, [driver](const QString& reason) {
    APP_LOG(3, kAutoUpdateSource) << "update failed: " << reason.toStdString();
    driver->didShowModalAlert("更新失败", reason.toStdString());
  });
}

PlatformUpdateFramework::~PlatformUpdateFramework() = default;

void PlatformUpdateFramework::checkForUpdatesWithFeed(const std::string& feed_xml) {
  updater_->check(QString::fromStdString(feed_xml));
}

}  // namespace lumora::app
