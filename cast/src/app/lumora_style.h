// The one place for the casting app's faces, colours and images. A face the Parts name is used
// where installed, else "Arial" (which fontconfig maps to the installed sans); callers ask
// whether the face exists because some layouts shift without it. Images of the resource bundle
// "LumoraBundleMac" are our own drawings under the bundle's names.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

namespace lumora::app {

// The faces of the windows' texts and of their buttons' titles.
inline const QString kRegularFace = QStringLiteral("PingFangSC-Regular");
inline const QString kMediumFace = QStringLiteral("PingFangSC-Medium");

bool HasFontFamily(const QString& family);
// `family` at `size` points when installed, else "Arial" at `fallback_size`.
QFont LumoraFont(const QString& family, int size, int fallback_size);
// The bundle's image `name` (e.g. "bottom_major_normal@2x.png"), drawn at `size`; a null
// pixmap for a name the bundle does not hold.
QPixmap BundleImage(const QString& name, QSize size);

// The white spinning indicator's picture, `size` points square.
QPixmap SpinnerImage(int size);

}  // namespace lumora::app
