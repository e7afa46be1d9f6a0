#include "page/account_common/avatar_change.h"

#include "page/account_common/account_page_support.h"
#include "page/large_avatar_page/large_avatar_page.h"
#include "page/media_page_support.h"
#include "page/photo_crop_editor/photo_crop_editor_page.h"

#include "generated/l10n.h"

#include "platform/async/spawn.h"

#include <QImageReader>
#include <QPointer>

namespace account_avatar {

namespace {

std::function<std::optional<ZVFile>()>& acPicker() {
  static std::function<std::optional<ZVFile>()> picker;
  return picker;
}

}  // namespace

void setImagePicker(std::function<std::optional<ZVFile>()> picker) {
  acPicker() = std::move(picker);
}

QCoro::Task<void> changeAvatar(QWidget* from) {
  // This desktop asks no storage permission: the chooser opens at once.
  QPointer<QWidget> view(from);
  std::optional<ZVFile> file;
  try {
    file = acPicker() ? acPicker()() : FileUtil::selectImage();
  } catch (const std::exception&) {
    // An unreadable pick: nothing to upload.
    co_return;
  }
  if (!file || file->path.isEmpty())
    co_return;
  const QSize size = QImageReader(file->path).size();
  if (size.isValid() && size.width() == size.height()) {
    platform::async::spawn(uploadAvatarFile(file->path, true));
    co_return;
  }
  const QVariantMap args{{QStringLiteral("clickImgPath"), file->path}};
  auto crop =
      account_ui::pushRouteForResult(view, QString::fromLatin1(PhotoCropEditorPage::kRoute), args);
  const QVariant result = co_await std::move(crop);
  const QString cropped = result.toString();
  if (cropped.isEmpty())
    co_return;
  auto upload = uploadAvatarFile(cropped, true);
  co_await std::move(upload);
}

void showPhotoSheet(QWidget* from, const QString& headsrc, std::function<void()> choose) {
  const S& t = S::current();
  const media_pages::SheetItems items{{QStringLiteral("view_full_image"), t.view_full_image()},
                                      {QStringLiteral("choose_from_album"), t.choose_from_album()},
                                      {QStringLiteral("common_cancel"), t.common_cancel()}};
  QPointer<QWidget> view(from);
  media_pages::showActionSheet(from, items, [view, headsrc, choose](const QString& key) {
    if (key == QLatin1String("view_full_image")) {
      account_ui::pushRoute(view, QStringLiteral("page/PhotoViewGalleryPage"),
                            {{QStringLiteral("photoList"), QVariantList{headsrc}},
                             {QStringLiteral("currentIndex"), 0}});
    } else if (key == QLatin1String("choose_from_album") && choose) {
      choose();
    }
  });
}

}  // namespace account_avatar
