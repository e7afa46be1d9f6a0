// The avatar change of the Me page and the personal information page: a
// picture from the system's image chooser, uploaded at once when square,
// otherwise cropped on "page/photoCropEditorPage" first; the upload is the
// large avatar page's (toast on).
#pragma once

#include "tools/file_util.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QWidget;

namespace account_avatar {

// The chooser (tests put their own in; an empty function goes back to the system's).
void setImagePicker(std::function<std::optional<ZVFile>()> picker);
QCoro::Task<void> changeAvatar(QWidget* from);
// The photo sheet of both pages: view the avatar `headsrc` full size, choose
// from the album (runs `choose`), or cancel.
void showPhotoSheet(QWidget* from, const QString& headsrc, std::function<void()> choose);

}  // namespace account_avatar
