#include "page/photo_crop_editor/photo_crop_editor_page.h"

#include "generated/l10n.h"
#include "page/media_page_support.h"
#include "page/photo_crop_editor/crop_editor_view.h"
#include "routers_config/route_config.h"
#include "utils/crop_editor_helper.h"
#include "utils/log.h"
#include "utils/photo_library.h"
#include "utils/toast_utils.h"
#include "views/common_appbar.h"

#include <QPushButton>

using platform::pages::Action;
using platform::pages::makeAction;

namespace {

class PceView : public platform::pages::View<PhotoCropEditorState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("photoCropEditorPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* save = new QPushButton(S::current().common_save());
    save->setObjectName(QStringLiteral("photoCropSave"));
    save->setFlat(true);
    CommonAppBarOptions o;
    o.actions = {save};
    column->addWidget(getCommonAppBar(this, S::current().photo_crop(), o));
    editor_ = new CropEditorView(this);
    column->addWidget(editor_, 1);
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });
  }
  void render(const PhotoCropEditorState& s) override {
    const QString path = s.clickImgPath.value_or(QString());
    if (path == loaded_)
      return;
    loaded_ = path;
    if (!path.isEmpty() && !editor_->load(path))
      Log::w(QStringLiteral("裁剪图片读取失败: ") + path);
  }

 private:
  void save() {
    const std::optional<QByteArray> bytes = cropImageDataWithNativeLibrary(editor_->editorState());
    if (!bytes) {
      // Nothing to crop: the page stays open.
      ToastUtils::show(QStringLiteral("裁剪失败"));
      return;
    }
    const QString title =
        QStringLiteral("photo_crop_") + QString::number(QDateTime::currentMSecsSinceEpoch());
    const std::optional<QString> file = PhotoLibrary::saveImage(*bytes, title);
    media_pages::closeHoldingRoute(this, file.value_or(QString()));
  }
  CropEditorView* editor_ = nullptr;
  QString loaded_;
};

}  // namespace

std::shared_ptr<platform::pages::Page<PhotoCropEditorState>> PhotoCropEditorPage::create() {
  auto page = std::make_shared<platform::pages::Page<PhotoCropEditorState>>();
  page->initState = [](const QVariantMap& args) {
    PhotoCropEditorState s;
    const QVariant path = args.value(QStringLiteral("clickImgPath"));
    if (!path.isNull())
      s.clickImgPath = path.toString();
    return s;
  };
  page->reducers.on(PhotoCropEditorAction::action,
                    [](const PhotoCropEditorState& s, const Action&) { return s.clone(); });
  page->view = platform::pages::viewOf<PhotoCropEditorState, PceView>();
  return page;
}

void registerPhotoCropEditorPage() {
  RouteConfig::attach(QString::fromLatin1(PhotoCropEditorPage::kRoute),
                      PhotoCropEditorPage::create());
}
