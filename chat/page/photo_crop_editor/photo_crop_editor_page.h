// Crops a picked photo to a square for the user's avatar
// ("page/photoCropEditorPage", arguments {"clickImgPath"}); the route's result
// is the path of the cropped picture in the photo library, or the empty text
// when the library gives no file.
#pragma once

#include "platform/pages/page.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

struct PhotoCropEditorState {
  std::optional<QString> clickImgPath;
  PhotoCropEditorState clone() const { return *this; }
};

namespace PhotoCropEditorAction {
inline constexpr const char* action = "PhotoCropEditorAction.action";
}  // namespace PhotoCropEditorAction

class PhotoCropEditorPage {
 public:
  static constexpr const char* kRoute = "page/photoCropEditorPage";
  static std::shared_ptr<platform::pages::Page<PhotoCropEditorState>> create();
};

void registerPhotoCropEditorPage();
