#include "page/moment_hot_top_page/moment_hot_top_page.h"

#include "manager/im_moment_manager.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/log.h"
#include "views/common_appbar.h"
#include "widgets/cell_image_cache.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using HTCtx = platform::pages::Context<MomentHotTopState>;

namespace {

// The page number is the program's, reset when a hot posts page starts.
std::int64_t& htPage() {
  static std::int64_t page = 1;
  return page;
}

std::size_t htRows(const MomentHotTopState& s) {
  return s.hotTopData && s.hotTopData->rows ? s.hotTopData->rows->size() : 0;
}

QCoro::Task<std::optional<MomentHotTopEntity>> htGetHotList() {
  QCoro::Task<std::optional<MomentHotTopEntity>> fetch =
      ImMomentManager::getHotTopList(htPage(), MomentHotTopPage::kPageSize);
  co_return co_await std::move(fetch);
}

QCoro::Task<void> htGetHotListMore(Action, HTCtx ctx) {
  const MomentHotTopState s = ctx.state();
  if (s.isLoading)
    co_return;
  ctx.dispatch(makeAction(MomentHotTopAction::updateIsLoading, true));
  if (s.hotTopData && htPage() < s.hotTopData->total.value_or(0)) {
    // The page number goes up first: a failed page is not asked for again.
    ++htPage();
    std::optional<MomentHotTopEntity> more = co_await htGetHotList();
    auto data = ctx.state().hotTopData;
    if (more && data) {
      data->pageCount = more->pageCount;
      data->total = more->total;
      if (data->rows && more->rows)
        data->rows->insert(data->rows->end(), more->rows->begin(), more->rows->end());
      ctx.dispatch(makeAction(MomentHotTopAction::updateHotTopData, data));
    }
    ctx.dispatch(makeAction(MomentHotTopAction::updateIsLoading, false));
  } else {
    ctx.dispatch(makeAction(MomentHotTopAction::updateLoadStatus, QStringLiteral("已加载全部")));
  }
}

class HtClickable : public QWidget {
 public:
  HtClickable(QWidget* parent, std::function<void()> clicked)
      : QWidget(parent), clicked_(std::move(clicked)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && clicked_)
      clicked_();
  }

 private:
  std::function<void()> clicked_;
};

// The picture of a row, at its cell size from the cell image cache.
class HtPicture : public QWidget {
 public:
  HtPicture(QWidget* parent, QString address) : QWidget(parent), address_(std::move(address)) {
    setFixedSize(90, 90);
    connect(&CellImageCache::instance(), &CellImageCache::ready, this, [this](const QString& a) {
      if (a == address_)
        update();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const qreal dpr = devicePixelRatioF();
    QImage img = CellImageCache::instance().image(address_, (QSizeF(size()) * dpr).toSize());
    if (img.isNull()) {
      p.fillRect(rect(), QColor(0xEE, 0xEE, 0xEE));
      return;
    }
    img.setDevicePixelRatio(dpr);
    p.drawImage(0, 0, img);
  }

 private:
  QString address_;
};

class MomentHotTopView : public platform::pages::View<MomentHotTopState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("momentHotTop"));
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(getCommonAppBar(this, QStringLiteral("热帖榜")));
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("momentHotList"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    col->addWidget(scroll_, 1);
  }

  QScrollArea* scrollArea() const { return scroll_; }

  void render(const MomentHotTopState& s) override {
    QPalette pal = palette();
    pal.setColor(QPalette::Window,
                 ZVColors::isDark(this) ? QColor(0x23, 0x23, 0x26) : QColor(Qt::white));
    setPalette(pal);
    if (s.version == shownVersion_ && s.isShowFive == shownFive_ && s.isLoading == shownLoading_ &&
        s.loadStatus == shownStatus_ && scroll_->widget())
      return;
    shownVersion_ = s.version;
    shownFive_ = s.isShowFive;
    shownLoading_ = s.isLoading;
    shownStatus_ = s.loadStatus;
    const int keep = scroll_->verticalScrollBar()->value();
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("momentHotBody"));
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(16, 8, 16, 8);
    bl->setSpacing(8);
    const int items = MomentHotTopPage::itemCount(s);
    const std::size_t rows = htRows(s);
    for (int i = 0; i < items; ++i) {
      if (s.isShowFive && i == 5 && rows > 5) {
        auto* unfold = new HtClickable(
            body, [this] { dispatch(makeAction(MomentHotTopAction::updateIsShowFive, false)); });
        unfold->setObjectName(QStringLiteral("momentHotUnfold"));
        unfold->setFixedSize(110, 25);
        auto* l = new QLabel(QStringLiteral("查看更多热贴 ›"), unfold);
        l->setAlignment(Qt::AlignCenter);
        l->setGeometry(0, 0, 110, 25);
        l->setStyleSheet(
            QStringLiteral("background:#F2F2F2; color:#666666; border-radius:12px;"
                           "font-size:12px;"));
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        bl->addWidget(unfold, 0, Qt::AlignHCenter);
        continue;
      }
      if (std::size_t(i) == rows) {
        auto* last = new QLabel(s.isLoading ? s.loadStatus : QString(), body);
        last->setObjectName(QStringLiteral("momentHotLast"));
        last->setAlignment(Qt::AlignCenter);
        last->setStyleSheet(QStringLiteral("color:#AAAAAA;"));
        bl->addWidget(last);
        continue;
      }
      bl->addWidget(row(body, (*s.hotTopData->rows)[i], i));
    }
    bl->addStretch(1);
    if (QWidget* old = scroll_->takeWidget())
      old->deleteLater();
    scroll_->setWidget(body);
    scroll_->verticalScrollBar()->setValue(keep);
  }

 private:
  QWidget* row(QWidget* parent, const MomentHotTopRows& r, int i) {
    const QString uuid = QString::fromStdString(r.postUid.value_or(std::string()));
    auto* w = new HtClickable(parent, [this, uuid] {
      auto* nav = platform::navigator::Navigator::of(this);
      if (!nav)
        return;
      QPointer<platform::navigator::Navigator> guard(nav);
      platform::async::spawn([guard, uuid]() -> QCoro::Task<void> {
        if (!guard)
          co_return;
        QVariantMap args{{QStringLiteral("uuid"), uuid}};
        QCoro::Task<QVariant> pushed =
            guard->pushNamed(QStringLiteral("page/momentCircleDetailPage"), args);
        co_await std::move(pushed);
      });
    });
    w->setObjectName(QStringLiteral("momentHotRow%1").arg(i));
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 4, 0, 4);
    auto* rank = new QLabel(w);
    rank->setFixedWidth(30);
    rank->setObjectName(QStringLiteral("momentHotRank"));
    if (i < 5) {
      rank->setText(QString::number(i + 1));
      rank->setStyleSheet(QStringLiteral("font-weight:bold; font-size:20px; color:%1;")
                              .arg(MomentHotTopPage::topNumColor()[i].name()));
    }
    l->addWidget(rank, 0, Qt::AlignTop);
    auto* mid = new QVBoxLayout();
    auto* title = new QLabel(QString::fromStdString(r.showTitle.value_or(std::string())), w);
    title->setWordWrap(true);
    title->setMaximumHeight(44);
    title->setStyleSheet(QStringLiteral("font-size:15px;"));
    mid->addWidget(title);
    auto* counts = new QLabel(
        QStringLiteral("评论 ") + (r.commentNum ? QString::number(*r.commentNum) : QString()) +
            QStringLiteral("    点赞 ") + (r.likeNum ? QString::number(*r.likeNum) : QString()),
        w);
    counts->setStyleSheet(QStringLiteral("font-size:12px; color:#999999;"));
    mid->addWidget(counts);
    mid->addStretch(1);
    l->addLayout(mid, 1);
    if (r.headImg && !r.headImg->empty())
      l->addWidget(new HtPicture(w, QString::fromStdString(*r.headImg)));
    for (QObject* child : w->children())
      if (auto* cw = qobject_cast<QWidget*>(child))
        cw->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
  }

  QScrollArea* scroll_ = nullptr;
  std::uint64_t shownVersion_ = ~0ull;
  bool shownFive_ = true;
  bool shownLoading_ = false;
  QString shownStatus_;
};

void htInit(const Action&, const HTCtx& ctx) {
  htPage() = 1;
  platform::async::spawn([ctx]() -> QCoro::Task<void> {
    std::optional<MomentHotTopEntity> first = co_await htGetHotList();
    if (!first || !ctx.isAlive())
      co_return;
    ctx.dispatch(makeAction(MomentHotTopAction::updateHotTopData,
                            std::make_shared<MomentHotTopEntity>(std::move(*first))));
    auto* view = dynamic_cast<MomentHotTopView*>(ctx.widget());
    if (!view)
      co_return;
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::valueChanged, view, [ctx, bar](int v) {
      if (v > bar->maximum() - 200) {
        Log::d(QStringLiteral("调用getHotListMore"));
        ctx.dispatch(makeAction(MomentHotTopAction::getHotListMore));
      }
    });
  });
}

}  // namespace

const std::array<QColor, 5>& MomentHotTopPage::topNumColor() {
  static const std::array<QColor, 5> colours = {QColor(0xD5, 0x4A, 0x45), QColor(0xE9, 0x87, 0x30),
                                                QColor(0xF5, 0xB6, 0x4F), QColor(0xB3, 0xB3, 0xB3),
                                                QColor(0xB3, 0xB3, 0xB3)};
  return colours;
}

int MomentHotTopPage::itemCount(const MomentHotTopState& s) {
  if (!s.hotTopData)
    return 0;
  const int rows = int(htRows(s));
  return s.isShowFive ? std::min(rows + 1, 6) : rows + 1;
}

std::shared_ptr<platform::pages::Page<MomentHotTopState>> MomentHotTopPage::create() {
  using S = MomentHotTopState;
  auto page = std::make_shared<platform::pages::Page<S>>();
  page->initState = [](const QVariantMap&) { return S{}; };
  auto bump = [](S n) {
    ++n.version;
    return n;
  };
  page->reducers.on(MomentHotTopAction::action, [](const S& s, const Action&) { return s; })
      .on(MomentHotTopAction::updateHotTopData,
          [bump](const S& s, const Action& a) {
            S n = s;
            n.hotTopData = a.as<std::shared_ptr<MomentHotTopEntity>>();
            return bump(n);
          })
      .on(MomentHotTopAction::updateIsLoading,
          [](const S& s, const Action& a) {
            S n = s;
            n.isLoading = a.as<bool>();
            return n;
          })
      .on(MomentHotTopAction::updateIsShowFive,
          [](const S& s, const Action& a) {
            S n = s;
            n.isShowFive = a.as<bool>();
            return n;
          })
      .on(MomentHotTopAction::updateLoadStatus, [](const S& s, const Action& a) {
        S n = s;
        n.loadStatus = a.as<QString>();
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, htInit)
      .on(MomentHotTopAction::getHotListMore, htGetHotListMore);
  page->view = platform::pages::viewOf<S, MomentHotTopView>();
  return page;
}

void registerMomentHotTopPage() {
  RouteConfig::attach(QStringLiteral("page/momentHotTopPage"), MomentHotTopPage::create());
}
