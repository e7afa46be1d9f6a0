// Free-hand strokes in colour over a picture ("page/imageEditorPage",
// arguments {"imageFile", "recoderImage"}); the result is saved, sent to a
// conversation, or handed back as a new photo-library picture.
#pragma once

#include "models/image_editor_offset.h"
#include "platform/pages/page.h"

#include <QRgb>
#include <QString>
#include <QVariantMap>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

struct ImageEditorState {
  static constexpr std::array<double, 3> lineWidths{5.0, 8.0, 10.0};
  static constexpr std::array<QRgb, 7> colors{0xFFFFFFFF, 0xFF000000, 0xFFFF5252, 0xFFFFFF00,
                                              0xFF69F0AE, 0xFF40C4FF, 0xFFE040FB};

  std::optional<QString> imageFile;
  std::vector<std::vector<ImageEditorOffset>> lines;
  double aspectRatio = 1.0;
  QString imageKey = QStringLiteral("imageEditorImage");
  QString boundaryKey = QStringLiteral("imageEditorBoundary");
  double lineWidth = lineWidths[0];
  QRgb paintColor = colors[2];
  bool isEditing = false;
  bool recoderImage = true;
  ImageEditorState clone() const { return *this; }
};

namespace ImageEditorAction {
inline constexpr const char* addOffset = "ImageEditorAction.addOffset";
inline constexpr const char* initAspectRatio = "ImageEditorAction.initAspectRatio";
inline constexpr const char* revokeOpreation = "ImageEditorAction.revokeOpreation";
inline constexpr const char* cleanAllLine = "ImageEditorAction.cleanAllLine";
inline constexpr const char* resetAll = "ImageEditorAction.resetAll";
inline constexpr const char* selectPaintColor = "ImageEditorAction.selectPaintColor";
inline constexpr const char* selectStrokeWidth = "ImageEditorAction.selectStrokeWidth";
inline constexpr const char* changeEditorState = "ImageEditorAction.changeEditorState";
inline constexpr const char* showMenuSheet = "ImageEditorAction.showMenuSheet";
inline constexpr const char* captureImageAssetEntity = "ImageEditorAction.captureImageAssetEntity";
inline constexpr const char* sendEditorImageToConversation =
    "ImageEditorAction.sendEditorImageToConversation";
}  // namespace ImageEditorAction

class ImageEditorActionCreator {
 public:
  // {"downOffset": point} starts a stroke, {"upDateOffset": point} extends it.
  static platform::pages::Action addOffset(QVariantMap payload);
  static platform::pages::Action initAspectRatio(double ratio);
  static platform::pages::Action revokeOpreation();
  static platform::pages::Action cleanAllLine();
  static platform::pages::Action resetAll();
  static platform::pages::Action selectPaintColor(int index);
  static platform::pages::Action selectStrokeWidth(int index);
  static platform::pages::Action changeEditorState();
  static platform::pages::Action showMenuSheet();
  static platform::pages::Action captureImageAssetEntity();
  // {"filePath", "fileWidth", "fileHeight", "converstion": Conversation}
  static platform::pages::Action sendEditorImageToConversation(QVariantMap payload);
};

class ImageEditorPage {
 public:
  static constexpr const char* kRoute = "page/imageEditorPage";
  static std::shared_ptr<platform::pages::Page<ImageEditorState>> create();
  static ImageEditorState reduce(const ImageEditorState& s, const platform::pages::Action& a);
  // The box holding the picture and the strokes rendered at 2 device pixels
  // per logical pixel, as PNG; empty when it gives nothing.
  static QByteArray renderBoundary(QWidget* box, QSize* pixels = nullptr);
};

void registerImageEditorPage();
