// The software-update framework of this system for `DKWAutoUpdate`: platform/update's feed
// check, whose stages, package and failures become the driver's events. The install action
// hands the verified package to the user (the file manager shows it; without one the system's
// handler for its type opens it); nothing downloaded runs by itself.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "app/update_views.h"
#include "platform/update/feed_updater.h"

namespace lumora::app {

// The settings' "update_public_key" (Base64 of the raw Ed25519 key), the CA of the network
// settings, the user's download folder and the program's version.
::platform::update::UpdaterSettings UpdaterSettingsFromSettings();

// Shows `path` to the user; tests put in their own.
using PackageShower = std::function<void(const QString& path)>;
void SetPackageShowerForTesting(PackageShower shower);
void ShowPackage(const QString& path);

// Shows the folder at `path` in the desktop's file viewer, no file selected (the file manager's
// ShowFolders; without one the desktop's opener for the folder); false when neither showed it.
// Tests point the file-manager call at a bus of their own.
bool ShowFolder(const QString& path);
void SetFileViewerBusForTesting(const QString& address);

class PlatformUpdateFramework : public UpdateFramework {
 public:
  PlatformUpdateFramework(::platform::update::UpdaterSettings settings, DKWAutoUpdate* driver);
  ~PlatformUpdateFramework() override;
  void checkForUpdatesWithFeed(const std::string& feed_xml) override;
  ::platform::update::FeedUpdater* updater() const { return updater_.get(); }

 private:
  std::unique_ptr<::platform::update::FeedUpdater> updater_;
};

}  // namespace lumora::app
