#include "page/moment_tag_detail_page/moment_tag_detail_page.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "views/common_appbar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The round compose button over the list.
class TdCompose : public QWidget {
 public:
  TdCompose(QWidget* parent, std::function<void()> clicked)
      : QWidget(parent), clicked_(std::move(clicked)) {
    setObjectName(QStringLiteral("momentTagCompose"));
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ZVColors::getPrimaryColor(ZVColors::isDark(this)));
    p.drawEllipse(rect());
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 26), QPointF(25, 15));
    p.drawLine(QPointF(13, 28), QPointF(28, 28));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && clicked_)
      clicked_();
  }

 private:
  std::function<void()> clicked_;
};

class MomentTagDetailView : public platform::pages::View<MomentTagDetailState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("momentTagDetail"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(getCommonAppBar(this, QStringLiteral("话题")));
    if (QWidget* list = slot("moment_list"))
      col->addWidget(list, 1);
    compose_ = new TdCompose(this, [this] { compose(); });
  }
  void render(const MomentTagDetailState&) override {}

 protected:
  void resizeEvent(QResizeEvent* e) override {
    platform::pages::View<MomentTagDetailState>::resizeEvent(e);
    compose_->move(width() - 20 - compose_->width(), height() - 45 - compose_->height());
    compose_->raise();
  }

 private:
  void compose() {
    auto* nav = platform::navigator::Navigator::of(this);
    if (!nav)
      return;
    QPointer<platform::navigator::Navigator> guard(nav);
    const auto topic = context().state().listState.topic;
    QVariantMap args{{QStringLiteral("topic"), topic ? QVariant::fromValue(*topic) : QVariant()}};
    platform::async::spawn([guard, args]() -> QCoro::Task<void> {
      if (!guard)
        co_return;
      QCoro::Task<QVariant> pushed =
          guard->pushNamed(QStringLiteral("page/momentSendCirclePage"), args);
      const QVariant result = co_await std::move(pushed);
      const QVariant update = result.toMap().value(QStringLiteral("updateMomentList"));
      if (update.typeId() == QMetaType::Bool && update.toBool())
        EventBus::instance().commit(QStringLiteral("MOMENT_CIRCLE_CLICK"),
                                    QVariantMap{{QStringLiteral("refresh"), true}});
    });
  }

  TdCompose* compose_ = nullptr;
};

}  // namespace

MomentTagDetailState MomentTagDetailPage::initState(const QVariantMap& args) {
  MomentTagDetailState s;
  const QVariant topic = args.value(QStringLiteral("topic"));
  if (topic.canConvert<MomentTag>())
    s.listState.topic = topic.value<MomentTag>();
  return s;
}

std::shared_ptr<platform::pages::Page<MomentTagDetailState>> MomentTagDetailPage::create() {
  auto page = std::make_shared<platform::pages::Page<MomentTagDetailState>>();
  page->initState = &MomentTagDetailPage::initState;
  // MomentListMomentTagDetailConnector.
  page->addSlot<MomentListState>(
      "moment_list", MomentListComponent::create(),
      {[](const MomentTagDetailState& s) { return s.listState; },
       [](MomentTagDetailState& s, const MomentListState& l) { s.listState = l; }});
  page->reducers.on("momentTagDetail/action", [](const MomentTagDetailState& s,
                                                 const platform::pages::Action&) { return s; });
  page->view = platform::pages::viewOf<MomentTagDetailState, MomentTagDetailView>();
  return page;
}

void registerMomentTagDetailPage() {
  RouteConfig::attach(QStringLiteral("page/momentTagDetailPage"), MomentTagDetailPage::create());
}
