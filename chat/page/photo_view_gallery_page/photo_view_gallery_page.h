// The photo gallery ("page/PhotoViewGalleryPage"): a list of pictures shown
// one at a time with paging, zoom, rotation and saving. On the desktop it fills
// the photo window, built from the window's initial data; `openImg` is the
// entry the message views use.
#pragma once

#include "platform/pages/page.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

// Position, scale and rotation shared by every page of the gallery. An unset
// scale is the page's initial one (the picture contained in its box).
struct PhotoViewController {
  std::optional<double> scale;
  QPointF position;
  double rotation = 0;  // radians, counter-clockwise positive
  void reset() { *this = PhotoViewController(); }
};

enum class PhotoScaleState { initial, zoomedIn, zoomedOut };

struct PhotoScaleStateController {
  PhotoScaleState value = PhotoScaleState::initial;
  void reset() { value = PhotoScaleState::initial; }
};

struct PhotoPageController {
  int page = 0;
  void jumpToPage(int p) { page = p; }
};

struct PhotoViewGalleryState {
  std::shared_ptr<PhotoScaleStateController> scaleStateController =
      std::make_shared<PhotoScaleStateController>();
  std::shared_ptr<PhotoViewController> photoViewController =
      std::make_shared<PhotoViewController>();
  std::shared_ptr<PhotoPageController> pageController;  // only for currentIndex >= 0
  int currentIndex = -1;
  QStringList photoList;
  QString clickImgPath;
  std::map<QString, bool> hasQRCode;
  // Quarter turns to the left, 0 to -3; shared with the view, changed in place.
  std::shared_ptr<int> rotateTurns = std::make_shared<int>(0);
  bool galleryFullwidth = false;
  std::optional<QSizeF> placeholderSize;

  PhotoViewGalleryState clone() const { return *this; }
  // The picture shown: the current one, or the first without an index.
  int shownIndex() const { return currentIndex < 0 ? 0 : currentIndex; }
};

namespace PhotoViewGalleryAction {
inline constexpr const char* action = "PhotoViewGalleryAction.action";
inline constexpr const char* changeCurrentIndex = "PhotoViewGalleryAction.changeCurrentIndex";
inline constexpr const char* updateScaleCtrl = "PhotoViewGalleryAction.updateScaleCtrl";
inline constexpr const char* updateHasQRCode = "PhotoViewGalleryAction.updateHasQRCode";
inline constexpr const char* checkHasQRCode = "PhotoViewGalleryAction.checkHasQRCode";
inline constexpr const char* showMenuSheet = "PhotoViewGalleryAction.showMenuSheet";
inline constexpr const char* saveImage = "PhotoViewGalleryAction.saveImage";
}  // namespace PhotoViewGalleryAction

class PhotoViewGalleryActionCreator {
 public:
  static platform::pages::Action action();
  static platform::pages::Action changeCurrentIndex(int index);
  static platform::pages::Action updateScaleCtrl(std::shared_ptr<PhotoScaleStateController> c);
  static platform::pages::Action updateHasQRCode(std::map<QString, bool> found);
  static platform::pages::Action checkHasQRCode(QString address);
  static platform::pages::Action showMenuSheet(QString address);
  static platform::pages::Action saveImage(QString address);
};

class PhotoViewGalleryPage {
 public:
  static constexpr const char* kRoute = "page/PhotoViewGalleryPage";
  static constexpr int kToolBarHeight = 75;

  static std::shared_ptr<platform::pages::Page<PhotoViewGalleryState>> create();
  static PhotoViewGalleryState initState(const QVariantMap& arguments);

  // The photo window's frame for a picture of w x h on a screen's work area
  // (left, top, right, bottom); the empty rectangle at 0,0 without a screen.
  static QRectF windowFrameForImage(std::optional<QRectF> workArea, double w, double h);

  // The action sheet: (key, label) items; the chosen key or nothing. Tests put
  // their own in; an empty function goes back to the pop-up menu.
  using Sheet = std::function<void(QWidget* parent,
                                   const std::vector<std::pair<QString, QString>>& items,
                                   std::function<void(QString)> chosen)>;
  static void setActionSheet(Sheet sheet);
  // The menu's items for `address` in `state`, in their order.
  static std::vector<std::pair<QString, QString>> menuItems(const PhotoViewGalleryState& state,
                                                            const QString& address);
};

// Opens the photo window for a picture of a conversation (a message view's
// tap or menu); nothing without a conversation id or address. A secondary
// window asks the main window through "OPEN_WINDOW_FROM_PC".
QCoro::Task<void> openImg(QWidget* context,
                          QString conversationId,
                          QString imageAddress,
                          double imageWidth,
                          double imageHeight);
// The photo window's initial data for a picture (the frame as doubles).
QVariantMap photoWindowInitData(const QString& conversationId,
                                const QString& imageAddress,
                                double imageWidth,
                                double imageHeight);

void registerPhotoViewGalleryPage();
