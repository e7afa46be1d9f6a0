#include "page/moment_topic_pool_page/moment_topic_pool_page.h"

#include "manager/im_moment_manager.h"
#include "page/moment_home_list_page/moment_list_component/moment_list_component.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/toast_utils.h"
#include "views/common_appbar.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using TPCtx = platform::pages::Context<MomentTopicPoolState>;

namespace {

QString tpTitle(const MomentTag& t) {
  return QString::fromStdString(t.tagTitle.value_or(std::string()));
}

QString tpColour(const MomentTag& t) {
  try {
    if (t.tagColor && !t.tagColor->empty())
      return QColor::fromRgba(ZVColors::stringColorToInt(QString::fromStdString(*t.tagColor)))
          .name();
  } catch (const std::exception&) {
  }
  return QStringLiteral("#333333");
}

// A wrapping row of chips.
class TpFlow : public QWidget {
 public:
  using QWidget::QWidget;
  void add(QWidget* w) {
    w->setParent(this);
    items_.push_back(w);
  }
  QSize sizeHint() const override { return QSize(400, heightFor(std::max(width(), 400))); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return heightFor(w); }

 protected:
  void resizeEvent(QResizeEvent*) override { heightFor(width(), true); }

 private:
  int heightFor(int w, bool place = false) const {
    int x = 0, y = 0, line = 0;
    for (QWidget* item : items_) {
      const QSize s = item->sizeHint();
      if (x > 0 && x + s.width() > w) {
        x = 0;
        y += line + 8;
        line = 0;
      }
      if (place)
        item->setGeometry(x, y, s.width(), s.height());
      x += s.width() + 8;
      line = std::max(line, s.height());
    }
    return y + line;
  }
  std::vector<QWidget*> items_;
};

class TpChip : public QLabel {
 public:
  TpChip(QWidget* parent, std::function<void()> clicked)
      : QLabel(parent), clicked_(std::move(clicked)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(28);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && clicked_)
      clicked_();
  }

 private:
  std::function<void()> clicked_;
};

QCoro::Task<void> tpGetTopicList(Action, TPCtx ctx) {
  QCoro::Task<std::optional<std::vector<MomentTopic>>> fetch = ImMomentManager::getTopicList();
  std::optional<std::vector<MomentTopic>> list = co_await std::move(fetch);
  if (list)
    ctx.dispatch(makeAction(MomentTopicPoolAction::updateTopicList,
                            std::make_shared<std::vector<MomentTopic>>(std::move(*list))));
}

void tpClickTopic(const Action& a, const TPCtx& ctx) {
  const MomentTag tag = a.as<MomentTag>();
  const MomentTopicPoolState s = ctx.state();
  if (!s.canChoose) {
    QVariantMap args{{QStringLiteral("topic"), QVariant::fromValue(tag)}};
    platform::async::spawn([args]() -> QCoro::Task<void> {
      QCoro::Task<QVariant> pushed = platform::navigator::rootNavigator().pushNamed(
          QStringLiteral("page/momentTagDetailPage"), args);
      co_await std::move(pushed);
    });
    return;
  }
  const QString title = tpTitle(tag);
  if (s.tagObj->count(title)) {
    s.tagObj->erase(title);
    std::erase_if(*s.tagList, [&](const MomentTag& t) { return tpTitle(t) == title; });
  } else if (s.tagList->size() >= 5) {
    ToastUtils::show(QStringLiteral("一个帖子最多可以选5个话题"));
    return;
  } else {
    (*s.tagObj)[title] = tag;
    s.tagList->push_back(tag);
  }
  ctx.dispatch(makeAction(MomentTopicPoolAction::updateTagList, s.tagList));
  ctx.dispatch(makeAction(MomentTopicPoolAction::updateTagObj, s.tagObj));
}

class MomentTopicPoolView : public platform::pages::View<MomentTopicPoolState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("momentTopicPool"));
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    CommonAppBarOptions o;
    if (context().state().canChoose) {
      auto* confirm = new QPushButton(QStringLiteral("确定"));
      confirm->setObjectName(QStringLiteral("momentTopicConfirm"));
      confirm->setFlat(true);
      connect(confirm, &QPushButton::clicked, this, [this] {
        if (auto* nav = platform::navigator::Navigator::of(this))
          nav->popRoute(nav->currentWidget(),
                        QVariantMap{{QStringLiteral("tagList"),
                                     QVariant::fromValue(context().state().tagList)}});
      });
      o.actions.push_back(confirm);
    }
    col->addWidget(getCommonAppBar(this, QStringLiteral("话题池"), o));
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    col->addWidget(scroll_, 1);
  }

  void render(const MomentTopicPoolState& s) override {
    QPalette pal = palette();
    pal.setColor(QPalette::Window,
                 ZVColors::isDark(this) ? QColor(0x23, 0x23, 0x26) : QColor(Qt::white));
    setPalette(pal);
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("momentTopicBody"));
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(16, 12, 16, 12);
    bl->setSpacing(10);
    int chipIndex = 0;
    for (const MomentTopic& topic : *s.topicList) {
      auto* title = new QLabel(QString::fromStdString(topic.topicTitle.value_or(std::string())));
      title->setStyleSheet(QStringLiteral("font-weight:bold; font-size:15px;"));
      bl->addWidget(title);
      if (!topic.tagList || topic.tagList->empty())
        continue;
      auto* flow = new TpFlow();
      for (const MomentTag& tag : *topic.tagList) {
        auto* chip = new TpChip(
            nullptr, [this, tag] { dispatch(makeAction(MomentTopicPoolAction::clickTopic, tag)); });
        chip->setObjectName(QStringLiteral("momentTopicChip%1").arg(chipIndex++));
        const bool chosen = s.canChoose && s.tagObj->count(tpTitle(tag));
        chip->setProperty("chosen", chosen);
        chip->setText(QStringLiteral("#  ") + tpTitle(tag));
        const QString colour = tpColour(tag);
        chip->setStyleSheet(chosen
                                ? QStringLiteral("background:%1; color:white; border-radius:14px;"
                                                 "padding:0 12px;")
                                      .arg(colour)
                                : QStringLiteral("background:#F5F5F5; color:#333333;"
                                                 "border-radius:14px; padding:0 12px;"));
        flow->add(chip);
      }
      bl->addWidget(flow);
    }
    bl->addStretch(1);
    // The old chips may be the one being clicked: they go after the event.
    if (QWidget* old = scroll_->takeWidget())
      old->deleteLater();
    scroll_->setWidget(body);
  }

 private:
  QScrollArea* scroll_ = nullptr;
};

}  // namespace

MomentTopicPoolState MomentTopicPoolPage::initState(const QVariantMap& args) {
  MomentTopicPoolState s;
  s.canChoose = args.value(QStringLiteral("canChoose")).toBool();
  const QVariant list = args.value(QStringLiteral("tagList"));
  if (list.canConvert<std::shared_ptr<MomentTagList>>() &&
      list.value<std::shared_ptr<MomentTagList>>())
    s.tagList = list.value<std::shared_ptr<MomentTagList>>();
  for (const MomentTag& t : *s.tagList)
    (*s.tagObj)[tpTitle(t)] = t;
  return s;
}

std::shared_ptr<platform::pages::Page<MomentTopicPoolState>> MomentTopicPoolPage::create() {
  using S = MomentTopicPoolState;
  auto page = std::make_shared<platform::pages::Page<S>>();
  page->initState = &MomentTopicPoolPage::initState;
  page->reducers.on(MomentTopicPoolAction::action, [](const S& s, const Action&) { return s; })
      .on(MomentTopicPoolAction::updateTopicList,
          [](const S& s, const Action& a) {
            S n = s;
            n.topicList = a.as<std::shared_ptr<std::vector<MomentTopic>>>();
            ++n.version;
            return n;
          })
      .on(MomentTopicPoolAction::updateTagList,
          [](const S& s, const Action& a) {
            S n = s;
            n.tagList = a.as<std::shared_ptr<MomentTagList>>();
            ++n.version;
            return n;
          })
      .on(MomentTopicPoolAction::updateTagObj, [](const S& s, const Action& a) {
        S n = s;
        n.tagObj = a.as<std::shared_ptr<std::map<QString, MomentTag>>>();
        ++n.version;
        return n;
      });
  page->effects
      .on(platform::pages::Lifecycle::initState,
          [](const Action&, const TPCtx& ctx) {
            ctx.dispatch(makeAction(MomentTopicPoolAction::getTopicList));
          })
      .on(MomentTopicPoolAction::getTopicList, tpGetTopicList)
      .on(MomentTopicPoolAction::clickTopic, tpClickTopic);
  page->view = platform::pages::viewOf<S, MomentTopicPoolView>();
  return page;
}

void registerMomentTopicPoolPage() {
  RouteConfig::attach(QStringLiteral("page/momentTopicPoolPage"), MomentTopicPoolPage::create());
}
