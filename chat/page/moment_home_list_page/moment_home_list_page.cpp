#include "page/moment_home_list_page/moment_home_list_page.h"

#include "routers_config/route_config.h"
#include "utils/log.h"

#include <QVBoxLayout>

namespace {

class MomentHomeListView : public platform::pages::View<MomentHomeListState> {
 public:
  void build() override {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    if (QWidget* list = slot("moment_list"))
      l->addWidget(list);
  }
  void render(const MomentHomeListState&) override {}
};

QString mhlChannelId(const MomentHomeListState& s) {
  const auto id = s.listState.channelId();
  return id ? QString::number(*id) : QStringLiteral("null");
}

}  // namespace

MomentHomeListState MomentHomeListPage::initState(const QVariantMap& args) {
  MomentHomeListState s;
  const QVariant channel = args.value(QStringLiteral("channel"));
  if (channel.canConvert<MomentChannelEntity>())
    s.listState.channel = channel.value<MomentChannelEntity>();
  s.listState.pageName = args.value(QStringLiteral("pageName")).toString();
  Log::f(QStringLiteral("moment home list page state initState :") + mhlChannelId(s));
  return s;
}

std::shared_ptr<platform::pages::Page<MomentHomeListState>> MomentHomeListPage::create() {
  auto page = std::make_shared<platform::pages::Page<MomentHomeListState>>();
  page->initState = &MomentHomeListPage::initState;
  // MomentHomeListConnector: the component's state is the page's listState.
  page->addSlot<MomentListState>(
      "moment_list", MomentListComponent::create(),
      {[](const MomentHomeListState& s) { return s.listState; },
       [](MomentHomeListState& s, const MomentListState& l) { s.listState = l; }});
  page->reducers.on("momentHomeList/action",
                    [](const MomentHomeListState& s, const platform::pages::Action&) { return s; });
  page->effects
      .on(platform::pages::Lifecycle::initState,
          [](const platform::pages::Action&,
             const platform::pages::Context<MomentHomeListState>& c) {
            Log::f(QStringLiteral("moment home list page effect _initState :") +
                   mhlChannelId(c.state()));
          })
      .on(platform::pages::Lifecycle::dispose,
          [](const platform::pages::Action&,
             const platform::pages::Context<MomentHomeListState>& c) {
            Log::f(QStringLiteral("moment home list page effect _dispose :") +
                   mhlChannelId(c.state()));
          });
  page->view = platform::pages::viewOf<MomentHomeListState, MomentHomeListView>();
  return page;
}

void registerMomentHomeListPage() {
  RouteConfig::attach(QStringLiteral("page/momentListPage"), MomentHomeListPage::create());
}
