// One user's avatar shown large ("pcPage/largeAvatarPage", arguments
// {"userId", "AVATAR_URL"}). For the signed-in user it also picks a new image
// and uploads it as the avatar. The same file holds the avatar upload the
// personal pages and the post-login synchronisation use.
#pragma once

#include "tools/file_util.h"

#include "platform/pages/page.h"

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

struct LargeAvatarState {
  // The local image picked on this page; shown instead of `avatarUrl`.
  std::optional<QString> selectAvatarUrl;
  QString avatarUrl;
  // A jid or a bare user name.
  QString userId;

  LargeAvatarState clone() const { return *this; }
};

namespace LargeAvatarAction {
inline constexpr const char* action = "LargeAvatarAction.action";
inline constexpr const char* setSelectAvatarUrl =
    "LargeAvatarAction.setSelectAvatarUrl";  // std::optional<QString>
}  // namespace LargeAvatarAction

class LargeAvatarActionCreator {
 public:
  static platform::pages::Action action();
  static platform::pages::Action setSelectAvatarUrl(std::optional<QString> path);
};

class LargeAvatarPage {
 public:
  static constexpr const char* kRoute = "pcPage/largeAvatarPage";
  static constexpr int kImageSide = 400;

  static std::shared_ptr<platform::pages::Page<LargeAvatarState>> create();
  // Whether `userId` (a jid or a bare name) is the signed-in user.
  static bool isOwn(const QString& userId);
  // The system's image picker the "选取头像" button opens (tests put their own
  // in; an empty function goes back to the system's).
  static void setImagePicker(std::function<std::optional<ZVFile>()> picker);
};

// Uploads `path` as the signed-in user's avatar; an "assets/..." path is
// copied out of the application first. Completes once the file has been handed
// to the upload: the server's answer, the "REFRESH_PERSONAL_INFO" event with
// the reloaded own card and, with `showToast`, the success toast come later.
QCoro::Task<void> uploadAvatarFile(std::optional<QString> path, bool showToast = true);
// The bytes of the shipped asset `assetPath` ("assets/...") written to the
// temporary image folder under the asset's file name; empty when the asset
// does not exist or cannot be written.
QCoro::Task<QString> getAssetImagePath(QString assetPath);

// The page in a dismissible dialog over the window of `context` (a click
// outside closes it), built with the map's "userId" and "AVATAR_URL".
void showAvatarDialog(QWidget* context, const QVariantMap& arguments);

// Attaches the page to its route.
void registerLargeAvatarPage();
