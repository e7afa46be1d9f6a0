#include "page_pc/home_page_pc/utils_bar/utils_bar_component.h"

#include "manager/im_http_manager.h"
#include "manager/pc_screen_capture_manager.h"
#include "models/conversation.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_state.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "tools/scheme_utils.h"
#include "utils/log.h"
#include "utils/pc_webview_control.h"
#include "views/commom_widget.h"
#include "views/custom_popup_menu.h"
#include "views/pop_view_tool.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>

using platform::pages::Action;
using platform::pages::makeAction;
using UbState = UtilsBarComponentState;
using UbCtx = platform::pages::Context<UtilsBarComponentState>;

namespace {

std::function<std::optional<ZVFile>()>& ubFilePicker() {
  static std::function<std::optional<ZVFile>()> picker;
  return picker;
}

QString ubText(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(""));
}

bool ubIsGroup(const Conversation* c) {
  return c && c->chatType.value_or(0) == 1;
}

void ubCloseHistory(const UbCtx& ctx) {
  ctx.dispatch(HomePagePcActionCreator::changeRecordSearchShow(false));
}

QCoro::Task<void> ubHidePluginPanels(UbCtx ctx) {
  co_await WebviewMac::hideAllWebView();
  if (ctx.isAlive())
    ctx.dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(std::nullopt));
}

QCoro::Task<void> ubUpdateConversation(Action a, UbCtx ctx) {
  const auto c = a.as<std::shared_ptr<Conversation>>();
  ctx.dispatch(UtilsBarComponentActionCreator::setConversation(c));
  std::vector<ImGroupMucPlugin> own;
  std::vector<ImGroupMucPlugin> titleBar;
  if (c && !c->id.isEmpty() && ubIsGroup(c.get())) {
    const QString id = c->id;
    std::vector<ImGroupMucPlugin> all;
    try {
      all = co_await ImHttpManager::getPlugin(id);
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("group plug-ins not read: ") + QString::fromUtf8(e.what()));
    }
    if (!ctx.isAlive())
      co_return;
    // The answer for a group the composer has left meanwhile is dropped:
    // it would put that group's buttons on the newer conversation.
    const auto now = ctx.state().conversation;
    if (!now || now->id != id)
      co_return;
    for (const ImGroupMucPlugin& p : all) {
      const std::optional<std::int64_t> type = p.pluginData ? p.pluginData->icontype : std::nullopt;
      if (type.value_or(0) == 0)
        own.push_back(p);
      else if (*type == 1)
        titleBar.push_back(p);
    }
  }
  ctx.dispatch(UtilsBarComponentActionCreator::setExtraButtons(own));
  ctx.dispatch(TopTitleBarComponentActionCreator::updateExtraButtons(titleBar));
}

void ubOpenEmoticons(const UbCtx& ctx) {
  ubCloseHistory(ctx);
  // The emoticon pop-up is its own page; until its route is built the press
  // only leaves a trace.
  if (!RouteConfig::isBuilt(QString::fromLatin1(UtilsBarComponent::kEmotionRoute))) {
    Log::d(QStringLiteral("utilities bar: the emoticon page is not available"));
    return;
  }
  QWidget* anchor = ctx.widget() ? ctx.widget()->findChild<QWidget*>("utilsBarEmoticon") : nullptr;
  // The package shown last opens again.
  QVariantMap arguments;
  if (const auto& last = ctx.state().currentEmotionMap)
    arguments.insert(QStringLiteral("curEmotion"), QVariant::fromValue(*last));
  QWidget* panel =
      RouteConfig::buildPage(QString::fromLatin1(UtilsBarComponent::kEmotionRoute), arguments);
  if (!panel || !anchor)
    return;
  panel->setFixedSize(500, 300);
  PopViewTool::showPopMenu(anchor, panel, anchor);
}

void ubCapture(QWidget* context, bool hide) {
  auto task = [](QPointer<QWidget> w, bool h) -> QCoro::Task<void> {
    auto captured = PCScreenCaptureManager::instance().capture(w.data(), h);
    co_await std::move(captured);
  };
  platform::async::spawn(task(context, hide));
}

QCoro::Task<void> ubHideWindowMenu(QPointer<QWidget> anchor, QPoint at) {
  if (!anchor)
    co_return;
  auto* label = new QLabel(QStringLiteral("隐藏Zorvi截图"));
  label->setObjectName(QStringLiteral("utilsBarHideCaptureText"));
  QFont f = label->font();
  f.setPointSize(14);
  label->setFont(f);
  label->setFixedHeight(44);
  label->setStyleSheet(ZVColors::isDark(anchor) ? QStringLiteral("color:white")
                                                : QStringLiteral("color:black"));
  std::vector<PopupCustomMenuEntry*> items{new PopupCustomMenuItem(0, label, QMargins(8, 0, 8, 0))};
  RelativeRect where;
  where.left = at.x();
  where.top = at.y();
  where.right = 999999;
  where.bottom = 999999;
  MenuShape shape;
  shape.radius = 5;
  auto menu = showCustomMenu(anchor, std::move(items), where, shape);
  const QVariant chosen = co_await std::move(menu);
  if (chosen.isValid() && chosen.toInt() == 0 && anchor)
    ubCapture(anchor, true);
}

void ubSendFile(const UbCtx& ctx) {
  ubCloseHistory(ctx);
  const auto& picker = ubFilePicker();
  const std::optional<ZVFile> file = picker ? picker() : FileUtil::selectFile();
  if (!file)
    return;
  // A file whose size cannot be read (gone, or not a plain file) is not sent.
  const QFileInfo info(file->path);
  if (!info.isFile()) {
    Log::w(QStringLiteral("utilities bar: the chosen file cannot be read: ") + file->name);
    return;
  }
  const std::int64_t size = info.size();
  Log::d(QStringLiteral("send file %1 size %2 md5 %3").arg(file->name).arg(size).arg(file->md5));
  ctx.dispatch(PcBottomEditorComponentActionCreator::sendFile(
      QVariantMap{{QStringLiteral("fileSize"), FileUtil::getFormatFileSize(size)},
                  {QStringLiteral("filePath"), file->path},
                  {QStringLiteral("fileName"), file->name},
                  {QStringLiteral("fileMd5"), file->md5}}));
}

void ubOpenCode(const UbCtx& ctx) {
  ubCloseHistory(ctx);
  ctx.dispatch(makeAction(UtilsBarComponentAction::resetSendCodePageState));
  platform::async::spawn(ubHidePluginPanels(ctx));
  SendCodePagePage::open(ctx.widget(), ctx.state().editorText);
}

void ubToggleHistory(const UbCtx& ctx) {
  auto task = [](UbCtx c) -> QCoro::Task<void> {
    auto hiding = ubHidePluginPanels(c);
    co_await std::move(hiding);
    if (!c.isAlive())
      co_return;
    c.dispatch(HomePagePcActionCreator::changeRecordSearchShow(std::nullopt));
    auto t = platform::errorreport::ErrorReport::startTransaction(
        QStringLiteral("HistoryPage-Enter"), QStringLiteral("click"));
    co_await t->finish();
  };
  platform::async::spawn(task(ctx));
}

// A 28 x 28 tool button (16 x 16 for the arrow) acting on a primary-button
// press from a mouse; a touch or another button does nothing.
class UbButton : public QWidget {
 public:
  UbButton(const QString& icon, bool remote, int side) : icon_(icon), remote_(remote) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setProperty("icon", icon);
    if (remote && !icon.isEmpty()) {
      // The plug-in's picture from the server, over the tile that stands for
      // it while it loads or when it cannot be had.
      LoadImage::Options o;
      o.url = icon;
      o.width = o.height = side;
      o.fit = BoxFit::contain;
      auto* picture = new LoadImage(o, this);
      picture->setObjectName(QStringLiteral("pluginIcon"));
      picture->setGeometry(rect());
      picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
  }
  std::function<void(QPoint windowPos)> onPress;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    const QPointingDevice* d = e->pointingDevice();
    if (e->button() != Qt::LeftButton || !d || d->type() != QInputDevice::DeviceType::Mouse)
      return;
    if (onPress)
      onPress(mapTo(window(), e->position().toPoint()));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x66, 0x66, 0x66), 1.6));
    const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
    if (remote_) {
      p.drawRoundedRect(r, 5, 5);
    } else if (icon_ == QLatin1String("pc_emoticon_normal")) {
      p.drawEllipse(r);
      p.drawArc(r.adjusted(5, 5, -5, -5), 200 * 16, 140 * 16);
    } else if (icon_ == QLatin1String("pc_screenshot_normal")) {
      p.drawLine(QPointF(r.left() + 5, r.top()), QPointF(r.left() + 5, r.bottom() - 5));
      p.drawLine(QPointF(r.left() + 5, r.bottom() - 5), QPointF(r.right(), r.bottom() - 5));
      p.drawLine(QPointF(r.left(), r.top() + 5), QPointF(r.right() - 5, r.top() + 5));
      p.drawLine(QPointF(r.right() - 5, r.top() + 5), QPointF(r.right() - 5, r.bottom()));
    } else if (icon_ == QLatin1String("drop_down_arrow")) {
      p.drawLine(QPointF(4, 6), QPointF(8, 10));
      p.drawLine(QPointF(8, 10), QPointF(12, 6));
    } else if (icon_ == QLatin1String("pc_file_normal")) {
      p.drawRect(r.adjusted(3, 0, -3, 0));
    } else if (icon_ == QLatin1String("pc_code_normal")) {
      const double y = r.center().y();
      p.drawPolyline(QPolygonF(
          {QPointF(r.left() + 6, y - 6), QPointF(r.left(), y), QPointF(r.left() + 6, y + 6)}));
      p.drawPolyline(QPolygonF(
          {QPointF(r.right() - 6, y - 6), QPointF(r.right(), y), QPointF(r.right() - 6, y + 6)}));
    } else if (icon_ == QLatin1String("pc_history_normal")) {
      p.drawEllipse(r);
      p.drawLine(r.center(), QPointF(r.center().x(), r.top() + 4));
      p.drawLine(r.center(), QPointF(r.right() - 5, r.center().y()));
    }
  }

 private:
  QString icon_;
  bool remote_ = false;
};

class UbView : public platform::pages::View<UbState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("utilsBar"));
    setFixedHeight(UtilsBarComponent::kHeight);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    addButton(QStringLiteral("utilsBarEmoticon"), QStringLiteral("pc_emoticon_normal"),
              QStringLiteral("表情"), [this](QPoint) { ubOpenEmoticons(context()); });
    addButton(QStringLiteral("utilsBarCapture"), QStringLiteral("pc_screenshot_normal"),
              QStringLiteral("截图"), [this](QPoint) {
                ubCloseHistory(context());
                ubCapture(this, false);
              });
    addButton(QStringLiteral("utilsBarCaptureMenu"), QStringLiteral("drop_down_arrow"), QString(),
              [this](QPoint at) {
                ubCloseHistory(context());
                platform::async::spawn(ubHideWindowMenu(this, at));
              });
    addButton(QStringLiteral("utilsBarFile"), QStringLiteral("pc_file_normal"),
              QStringLiteral("发送文件或图片"), [this](QPoint) { ubSendFile(context()); });
    addButton(QStringLiteral("utilsBarCode"), QStringLiteral("pc_code_normal"),
              QStringLiteral("发送代码"), [this](QPoint) { ubOpenCode(context()); });
    addButton(QStringLiteral("utilsBarHistory"), QStringLiteral("pc_history_normal"),
              QStringLiteral("历史消息"), [this](QPoint) { ubToggleHistory(context()); });
    fixedCount_ = row_->count();
    row_->addStretch(1);
  }

  void render(const UbState& s) override {
    QStringList sig;
    for (const ImGroupMucPlugin& p : s.extraButtons)
      sig << (p.pluginData ? ubText(p.pluginData->iconurl) : QString())
          << (p.pluginData ? ubText(p.pluginData->icontip) : QString())
          << (p.pluginData ? ubText(p.pluginData->eventurl) : QString());
    if (sig == signature_)
      return;
    signature_ = sig;
    // Later: a press on a plug-in button can be what rebuilds the row.
    while (row_->count() > fixedCount_) {
      QLayoutItem* it = row_->takeAt(fixedCount_);
      if (QWidget* w = it->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
      delete it;
    }
    for (size_t i = 0; i < s.extraButtons.size(); ++i) {
      const auto& d = s.extraButtons[i].pluginData;
      const QString url = d ? ubText(d->eventurl) : QString();
      addButton(
          QStringLiteral("utilsBarPlugin%1").arg(i), d ? ubText(d->iconurl) : QString(),
          d ? ubText(d->icontip) : QString(),
          [url](QPoint) {
            if (!url.isEmpty())  // the plug-in's address is the server's, not the user's
              SchemeUtils::sendScheme(url, false, false, SchemeOrigin::remote);
          },
          true);
    }
    row_->addStretch(1);
  }

 private:
  void addButton(const QString& name,
                 const QString& icon,
                 const QString& tip,
                 std::function<void(QPoint)> press,
                 bool remote = false) {
    const bool arrow = icon == QLatin1String("drop_down_arrow") && !remote;
    auto* b = new UbButton(icon, remote, arrow ? 16 : 28);
    b->setObjectName(name);
    b->onPress = std::move(press);
    QWidget* item = b;
    if (!arrow) {
      auto* wrap = new CommonTooltip(this, tip, b, this);
      wrap->setObjectName(name + QStringLiteral("Tip"));
      item = wrap;
    } else {
      b->setParent(this);
    }
    item->setContentsMargins(10, 0, 0, 0);
    row_->addWidget(item, 0, Qt::AlignVCenter);
  }

  QHBoxLayout* row_ = nullptr;
  int fixedCount_ = 0;
  QStringList signature_;
};

template <class T>
platform::pages::ReducerTable<UbState>::Reducer ubSet(T UbState::*field) {
  return [field](const UbState& s, const Action& a) {
    UbState n = s;
    n.*field = a.as<T>();
    return n;
  };
}

}  // namespace

Action UtilsBarComponentActionCreator::setConversation(std::shared_ptr<Conversation> c) {
  return makeAction(UtilsBarComponentAction::setConversation, std::move(c));
}
Action UtilsBarComponentActionCreator::setExtraButtons(std::vector<ImGroupMucPlugin> plugins) {
  return makeAction(UtilsBarComponentAction::setExtraButtons, std::move(plugins));
}
Action UtilsBarComponentActionCreator::updateCurrentEmotion(std::optional<EmotionMap> emotion) {
  return makeAction(UtilsBarComponentAction::updateCurrentEmotion, std::move(emotion));
}
Action UtilsBarComponentActionCreator::updateConversation(std::shared_ptr<Conversation> c) {
  return makeAction(UtilsBarComponentAction::updateConversation, std::move(c));
}

void UtilsBarComponent::setFilePicker(std::function<std::optional<ZVFile>()> picker) {
  ubFilePicker() = std::move(picker);
}

std::shared_ptr<const platform::pages::Component<UbState>> UtilsBarComponent::create() {
  auto c = std::make_shared<platform::pages::Component<UbState>>();
  c->reducers.on(UtilsBarComponentAction::setConversation, ubSet(&UbState::conversation))
      .on(UtilsBarComponentAction::setExtraButtons, ubSet(&UbState::extraButtons))
      .on(UtilsBarComponentAction::updateCurrentEmotion, ubSet(&UbState::currentEmotionMap))
      .on(UtilsBarComponentAction::resetSendCodePageState, [](const UbState& s, const Action&) {
        UbState n = s;
        n.sendCodePageState = SendCodePageState();
        return n;
      });
  c->effects.on(UtilsBarComponentAction::updateConversation, ubUpdateConversation)
      .on(EmotionManagerAction::setCurrentEmotionMap, [](const Action& a, const UbCtx& ctx) {
        ctx.dispatch(UtilsBarComponentActionCreator::updateCurrentEmotion(
            a.as<std::optional<EmotionMap>>()));
      });
  c->view = platform::pages::viewOf<UbState, UbView>();
  return c;
}

platform::pages::Connector<PcBottomEditorComponentState, UbState> UtilsBarConnector() {
  return {[](const PcBottomEditorComponentState& e) {
            UbState s = e.utilsBarComponentState;
            s.conversation = e.conversation;
            return s;
          },
          [](PcBottomEditorComponentState& e, const UbState& s) { e.utilsBarComponentState = s; }};
}
