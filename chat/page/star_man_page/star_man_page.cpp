#include "page/star_man_page/star_man_page.h"

#include "generated/l10n.h"
#include "main/app_navigator.h"
#include "manager/im_database_manager.h"
#include "utils/event_bus.h"

#include "platform/async/spawn.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using SmpCtx = platform::pages::Context<StarManState>;

Action StarManActionCreator::action() {
  return makeAction(StarManAction::action);
}
Action StarManActionCreator::changeStarList(std::optional<std::vector<CardInfo>> list) {
  return makeAction(StarManAction::changeStarList, std::move(list));
}
Action StarManActionCreator::toUserCardPage(QString jid) {
  return makeAction(StarManAction::toUserCardPage, std::move(jid));
}
Action StarManActionCreator::toSetStarMan() {
  return makeAction(StarManAction::toSetStarMan);
}

namespace {

QCoro::Task<void> smpUpdateStarContacts(SmpCtx ctx) {
  std::vector<CardInfo> cards = co_await IMDbManager::instance().selectStarContractAsCard();
  ctx.dispatch(StarManActionCreator::changeStarList(std::move(cards)));
}

std::map<const void*, EventBus::Handle>& smpHandles() {
  static std::map<const void*, EventBus::Handle> m;
  return m;
}

void smpStart(const Action&, const SmpCtx& ctx) {
  smpHandles()[ctx.widget()] = EventBus::instance().addEvent(
      QStringLiteral("update_config"), [ctx](const QString& e, const std::any&, const std::any&) {
        if (e == QLatin1String("update_config") && ctx.isAlive())
          platform::async::spawn(smpUpdateStarContacts(ctx));
      });
  platform::async::spawn(smpUpdateStarContacts(ctx));
}

void smpEnd(const Action&, const SmpCtx& ctx) {
  auto it = smpHandles().find(ctx.widget());
  if (it == smpHandles().end())
    return;
  EventBus::instance().removeEvent(QStringLiteral("update_config"), it->second);
  smpHandles().erase(it);
}

class SmpView : public platform::pages::View<StarManState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("starManPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QLabel(S::current().star_man(), this);
    bar->setObjectName(QStringLiteral("starManTitle"));
    bar->setAlignment(Qt::AlignCenter);
    bar->setFixedHeight(56);
    col->addWidget(bar);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("starManList"));
    list_->setIconSize(QSize(36, 36));
    col->addWidget(list_, 1);
    QObject::connect(list_, &QListWidget::itemClicked, this, [](QListWidgetItem* item) {
      const QString jid = item->data(Qt::UserRole).toString();
      platform::async::spawn(
          AppNavigator::pushNamed(QStringLiteral("page/userCardPage"), {{"userIdDomain", jid}}));
    });
  }
  void render(const StarManState& s) override {
    static const QIcon placeholder(QStringLiteral(":/assets/images/singleHeaderDefault.png"));
    while (list_->count() > int(s.starList.size()))
      delete list_->takeItem(list_->count() - 1);
    for (std::size_t i = 0; i < s.starList.size(); ++i) {
      const CardInfo& c = s.starList[i];
      const QString jid = QString::fromStdString(c.xmppId.value_or(std::string()));
      const QString name = c.name ? QString::fromStdString(*c.name) : jid;
      QListWidgetItem* item = int(i) < list_->count() ? list_->item(int(i)) : nullptr;
      if (!item) {
        item = new QListWidgetItem(placeholder, QString());
        item->setSizeHint(QSize(0, 60));
        list_->addItem(item);
      }
      item->setText(name);
      item->setData(Qt::UserRole, jid);
    }
  }

 private:
  QListWidget* list_ = nullptr;
};

}  // namespace

std::shared_ptr<platform::pages::Page<StarManState>> StarManPage::create() {
  auto page = std::make_shared<platform::pages::Page<StarManState>>();
  page->initState = [](const QVariantMap&) { return StarManState{}; };
  page->reducers
      .on(StarManAction::changeStarList,
          [](const StarManState& s, const Action& a) {
            StarManState n = s;
            n.starList =
                a.as<std::optional<std::vector<CardInfo>>>().value_or(std::vector<CardInfo>());
            return n;
          })
      .on(StarManAction::action, [](const StarManState& s, const Action&) { return s; });
  page->effects.on(platform::pages::Lifecycle::initState, smpStart)
      .on(platform::pages::Lifecycle::dispose, smpEnd)
      .on(StarManAction::toUserCardPage,
          [](const Action& a, const SmpCtx&) {
            platform::async::spawn(AppNavigator::pushNamed(QStringLiteral("page/userCardPage"),
                                                           {{"userIdDomain", a.as<QString>()}}));
          })
      .on(StarManAction::toSetStarMan, [](const Action&, const SmpCtx&) {
        platform::async::spawn(AppNavigator::pushNamed(QStringLiteral("page/SetStarManPage")));
      });
  page->view = platform::pages::viewOf<StarManState, SmpView>();
  return page;
}
