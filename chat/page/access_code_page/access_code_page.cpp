#include "page/access_code_page/access_code_page.h"

#include "manager/im_http_manager.h"
#include "models/result/ops_user_info_entity.h"
#include "models/zorvi_base_info.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "views/common_appbar.h"
#include "widgets/qr_code_view.h"

#include "generated/l10n.h"
#include "platform/async/clock.h"
#include "platform/brightness/brightness.h"

#include <openssl/evp.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::Context;
using AcState = AccessCodeState;
using AcContext = Context<AccessCodeState>;

namespace {

std::optional<QString> g_acSalt;

// The process's one renewal cycle: started by the first page that shows a
// code, its ticks go to that page, and any page end cancels it.
struct AcRefresh {
  platform::async::Timer timer;
  QString cardId;
  AcContext owner;
};
AcRefresh& acRefresh() {
  // Never destroyed: a timer torn down at exit would reach a clock already gone.
  static AcRefresh* r = new AcRefresh();
  return *r;
}

bool acFlag(const QVariantMap& args, const char* key) {
  const QVariant v = args.value(QString::fromLatin1(key));
  return v.isValid() && !v.isNull() && v.toBool();
}

// Full brightness for the readers; a failure is logged under `where` and the
// level falls back to half (which may fail as well: the page goes on).
void acBrighten(const char* where, bool reset) {
  auto& b = platform::brightness::Brightness::current();
  try {
    if (reset)
      b.reset();
    else
      b.set(1.0);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("门禁 %1 setScreenBrightness error:").arg(QLatin1String(where)) +
           QString::fromUtf8(e.what()));
    try {
      b.set(0.5);
    } catch (const std::exception&) {
    }
  }
}

// Shows a code for `cardId` on the page of `ctx` and keeps the renewal going
// for it. Nothing once the page has ended (the renewal would outlive it).
void acUpdateQrcode(const AcContext& ctx, const QString& cardId) {
  if (!ctx.isAlive())
    return;
  if (AccessCodePage::doorSalt().isEmpty()) {
    auto life = ctx.state().lifecycleHandler;
    if (life && !life->saltWarned) {
      life->saltWarned = true;
      Log::w(QStringLiteral("门禁 未配置门禁盐值，不生成门禁码"));
    }
    return;
  }
  const std::optional<QString> code = AccessCodePage::getQrcode(cardId);
  if (!code) {
    Log::w(QStringLiteral("门禁 卡号长度%1超过%2位，不生成门禁码")
               .arg(cardId.size())
               .arg(AccessCodePage::kCardLength));
    return;
  }
  ctx.dispatch(AccessCodeActionCreator::updateQrcode(*code));
  AcRefresh& r = acRefresh();
  r.cardId = cardId;
  if (r.timer.isActive())
    return;
  r.owner = ctx;
  r.timer.startPeriodic(AccessCodePage::kRefreshMs, [] {
    AcRefresh& t = acRefresh();
    if (t.cardId.isEmpty())
      return;
    if (auto next = AccessCodePage::getQrcode(t.cardId))
      t.owner.dispatch(AccessCodeActionCreator::updateQrcode(*next));
  });
}

QCoro::Task<void> acForceUpdate(AcContext ctx) {
  auto& storage = StorageUtil::_ins();
  const QString cached =
      storage.getString(QString::fromLatin1(AccessCodePage::kCardIdKey)).value_or(QString());
  if (!cached.isEmpty())
    acUpdateQrcode(ctx, cached);
  const QString user = ZorviBaseInfo::_instance().userName;
  const std::optional<OpsUserInfoEntity> info = co_await ImHttpManager::getOpsUserInfo(user);
  if (!info) {
    Log::d(QStringLiteral("门禁 获取工号失败 null"));
    co_return;
  }
  const QString workId = QString::fromStdString(info->sn.value_or(std::string()));
  if (workId.isEmpty()) {
    Log::d(QStringLiteral("门禁 获取工号失败 workId") + workId);
    co_return;
  }
  const QString cardId = co_await ImHttpManager::getCardIdByWorkId(workId);
  if (cardId.isEmpty())
    co_return;
  storage.putString(QString::fromLatin1(AccessCodePage::kCardIdKey), cardId);
  acUpdateQrcode(ctx, cardId);
}

void acInitState(const Action&, const AcContext& ctx) {
  auto life = ctx.state().lifecycleHandler;
  const auto onEvent = [](const QString& name, const std::any&, const std::any&) {
    Log::d(QStringLiteral("门禁 收到通知key:") + name);
    if (name == QLatin1String("ON_APPLICATION_INACTIVE"))
      acBrighten("APPLICATION_INACTIVE", true);
    else if (name == QLatin1String("ON_APPLICATION_RESUME"))
      acBrighten("RESUME", false);
  };
  if (life) {
    auto& bus = EventBus::instance();
    life->inactive = bus.addEvent(QStringLiteral("ON_APPLICATION_INACTIVE"), onEvent, ctx.widget());
    life->resume = bus.addEvent(QStringLiteral("ON_APPLICATION_RESUME"), onEvent, ctx.widget());
  }
  acBrighten("initState", false);
  platform::async::spawn(acForceUpdate(ctx));
}

void acDispose(const Action&, const AcContext& ctx) {
  if (auto life = ctx.state().lifecycleHandler) {
    auto& bus = EventBus::instance();
    bus.removeEvent(QStringLiteral("ON_APPLICATION_INACTIVE"), life->inactive);
    bus.removeEvent(QStringLiteral("ON_APPLICATION_RESUME"), life->resume);
    life->inactive = life->resume = 0;
  }
  acBrighten("dispose", true);
  AcRefresh& r = acRefresh();
  r.timer.stop();
  r.cardId.clear();
  r.owner = AcContext();
}

// The scanner-style corner marks around the code.
class AcScanFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ZVColors::getPrimaryColor(), 4, Qt::SolidLine, Qt::SquareCap));
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    const double len = std::max(12.0, r.width() / 8);
    const QPointF corners[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    const QPointF dirs[4][2] = {
        {{1, 0}, {0, 1}}, {{-1, 0}, {0, 1}}, {{-1, 0}, {0, -1}}, {{1, 0}, {0, -1}}};
    for (int i = 0; i < 4; ++i)
      for (const QPointF& d : dirs[i])
        p.drawLine(corners[i], corners[i] + d * len);
  }
};

// The white card: the code in its frame, or the loading line until there is
// one. A tap anywhere asks for a manual refresh.
class AcCard : public QWidget {
 public:
  explicit AcCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("accessCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#accessCard{background:white;border-radius:12px}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    loading_ = new QWidget(this);
    loading_->setObjectName(QStringLiteral("accessLoading"));
    auto* ll = new QVBoxLayout(loading_);
    auto* spinner = new QProgressBar(loading_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    ll->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QString::fromUtf8(AccessCodePage::kLoading), loading_);
    text->setObjectName(QStringLiteral("accessLoadingText"));
    ll->addWidget(text, 0, Qt::AlignHCenter);
    column->addWidget(loading_, 0, Qt::AlignCenter);
    frame_ = new AcScanFrame(this);
    frame_->setObjectName(QStringLiteral("accessFrame"));
    code_ = new QrCodeView(frame_);
    code_->setObjectName(QStringLiteral("accessCode"));
    column->addWidget(frame_, 0, Qt::AlignCenter);
  }
  std::function<void()> onTap;
  void setCode(const std::optional<QString>& code) {
    loading_->setVisible(!code);
    frame_->setVisible(code.has_value());
    code_->setData(code.value_or(QString()));
  }
  // The card `width` wide and `height` high, the code half the window wide.
  void place(int windowWidth, int height) {
    setFixedSize(windowWidth * 9 / 10, height);
    const int side = windowWidth / 2;
    frame_->setFixedSize(side + 36, side + 36);
    code_->setGeometry(18, 18, side, side);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }

 private:
  QWidget* loading_ = nullptr;
  AcScanFrame* frame_ = nullptr;
  QrCodeView* code_ = nullptr;
};

class AcView : public platform::pages::View<AcState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("accessCodePage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const AcState& s = context().state();
    popBox_ = s.isPopBox;
    if (s.navigation)
      outer->addWidget(getCommonAppBar(this, S::current().access_code()));
    const QColor primary = ZVColors::getPrimaryColor();
    setStyleSheet(QStringLiteral("#accessCodePage{background:%1}")
                      .arg(popBox_ ? QStringLiteral("white") : primary.name()));
    if (popBox_) {
      auto* row = new QHBoxLayout();
      row->addStretch(1);
      auto* close = new QPushButton(QStringLiteral("×"), this);
      close->setObjectName(QStringLiteral("accessClose"));
      close->setFlat(true);
      close->setStyleSheet(QStringLiteral("font-size:24px;border:none"));
      connect(close, &QPushButton::clicked, this, [] {
        EventBus::instance().commit(QStringLiteral("dismiss_access_overlay"), QString());
      });
      row->addWidget(close);
      outer->addLayout(row);
    } else {
      outer->addSpacing(30);
      auto* title = new QLabel(QStringLiteral("Belmo二维码门禁卡"), this);
      title->setObjectName(QStringLiteral("accessTitle"));
      title->setStyleSheet(QStringLiteral("color:white;font-size:24px;font-weight:bold"));
      outer->addWidget(title, 0, Qt::AlignHCenter);
      outer->addSpacing(8);
      auto* hint = new QLabel(QStringLiteral("提示：请将二维码对准扫描窗扫码进门"), this);
      hint->setObjectName(QStringLiteral("accessHint"));
      hint->setStyleSheet(QStringLiteral("color:white;font-size:14px"));
      outer->addWidget(hint, 0, Qt::AlignHCenter);
      outer->addSpacing(24);
    }
    card_ = new AcCard(this);
    card_->onTap = [this] { context().dispatch(AccessCodeActionCreator::forceUpdateQrcode()); };
    outer->addWidget(card_, 0, Qt::AlignHCenter);
    outer->addSpacing(16);
    auto* refresh = new QPushButton(QStringLiteral("   点击手动刷新   "), this);
    refresh->setObjectName(QStringLiteral("accessRefresh"));
    refresh->setCursor(Qt::PointingHandCursor);
    refresh->setStyleSheet(
        popBox_ ? QStringLiteral("QPushButton{font-weight:bold;color:%1;background:white;"
                                 "border:1px solid %1;border-radius:4px;padding:6px}")
                      .arg(primary.name())
                : QStringLiteral("QPushButton{font-weight:bold;color:white;background:transparent;"
                                 "border:none;padding:6px}"));
    connect(refresh, &QPushButton::clicked, this,
            [this] { context().dispatch(AccessCodeActionCreator::forceUpdateQrcode()); });
    outer->addWidget(refresh, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    place();
  }
  void render(const AcState& s) override { card_->setCode(s.qrCode); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    platform::pages::View<AcState>::resizeEvent(e);
    place();
  }

 private:
  void place() {
    const int w = std::max(width(), 200);
    card_->place(w, popBox_ ? w * 3 / 4 : w * 9 / 10);
  }
  bool popBox_ = false;
  AcCard* card_ = nullptr;
};

}  // namespace

namespace AccessCodeActionCreator {
Action action() {
  return platform::pages::makeAction(AccessCodeAction::action);
}
Action updateQrcode(const QString& qrCode) {
  return platform::pages::makeAction(AccessCodeAction::updateQrcode, qrCode);
}
Action forceUpdateQrcode() {
  return platform::pages::makeAction(AccessCodeAction::forceUpdateQrcode);
}
}  // namespace AccessCodeActionCreator

QString AccessCodePage::doorSalt() {
  return g_acSalt ? *g_acSalt : qEnvironmentVariable("ZORVI_DOOR_SALT");
}

void AccessCodePage::setDoorSalt(std::optional<QString> salt) {
  g_acSalt = std::move(salt);
}

std::optional<QString> AccessCodePage::qrcodeAt(const QString& cardId,
                                                std::int64_t wallMs,
                                                const QString& salt) {
  if (salt.isEmpty() || cardId.size() > kCardLength)
    return std::nullopt;
  const QString card = cardId.rightJustified(kCardLength, QLatin1Char('0'));
  const QString time = QString::number(wallMs).left(10);
  const QByteArray text = (card + time + salt).toUtf8();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.constData(), static_cast<size_t>(text.size()), digest, &length, EVP_sha256(),
                 nullptr) != 1)
    return std::nullopt;
  const QString hex = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
  return card + time + hex.mid(16, 8).toUpper();
}

std::optional<QString> AccessCodePage::getQrcode(const QString& cardId) {
  return qrcodeAt(cardId, platform::async::Clock::current().wallMs(), doorSalt());
}

bool AccessCodePage::refreshTimerActive() {
  return acRefresh().timer.isActive();
}

std::shared_ptr<platform::pages::Page<AcState>> AccessCodePage::create() {
  auto page = std::make_shared<platform::pages::Page<AcState>>();
  page->initState = [](const QVariantMap& args) {
    AcState s;
    s.navigation = acFlag(args, "navigation");
    s.isPopBox = acFlag(args, "isPopBox");
    s.lifecycleHandler = std::make_shared<AccessCodeLifecycle>();
    return s;
  };
  page->reducers.on(AccessCodeAction::action,
                    [](const AcState& s, const Action&) { return s.clone(); });
  page->reducers.on(AccessCodeAction::updateQrcode, [](const AcState& s, const Action& a) {
    AcState next = s.clone();
    next.qrCode = a.as<QString>();
    return next;
  });
  page->effects.on(AccessCodeAction::forceUpdateQrcode,
                   [](const Action&, const AcContext& ctx) { return acForceUpdate(ctx); });
  page->effects.on(platform::pages::Lifecycle::initState, acInitState);
  page->effects.on(platform::pages::Lifecycle::dispose, acDispose);
  page->view = platform::pages::viewOf<AcState, AcView>();
  return page;
}

void registerAccessCodePage() {
  RouteConfig::attach(QString::fromLatin1(AccessCodePage::kRoute), AccessCodePage::create());
}
