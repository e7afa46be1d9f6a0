#include "page/group_join_info_page/group_join_info_page.h"

#include "generated/l10n.h"
#include "manager/im_message_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/zorvi_base_info.h"
#include "page/group_pages.h"
#include "res/theme_manager.h"
#include "utils/event_bus.h"
#include "utils/toast_utils.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using GjiState = GroupJoinInfoComponentState;
using GjiCtx = platform::pages::Context<GroupJoinInfoComponentState>;

namespace {

QString gjiText(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

// The page's confirmation listener, removed with its view.
void gjiListen(const GjiCtx& ctx) {
  QWidget* w = ctx.widget();
  const auto h = EventBus::instance().addEvent(
      QStringLiteral("group_invite_v2"), [ctx](const QString&, const std::any& p, const std::any&) {
        const auto* jid = std::any_cast<QString>(&p);
        if (!jid || !ctx.isAlive() || *jid != ctx.state().groupId)
          return;
        ToastUtils::show(QStringLiteral("加入群成功"));
        closeGroupRoute(ctx.widget(), QVariant());
      });
  if (w)
    QObject::connect(w, &QObject::destroyed, [h] {
      EventBus::instance().removeEvent(QStringLiteral("group_invite_v2"), h);
    });
}

QCoro::Task<void> gjiLoad(GjiCtx ctx) {
  auto read = ImUsercardManager::instance().getGroupInfoByGroupId(ctx.state().groupId, true);
  CardInfo card = co_await std::move(read);
  if (ctx.isAlive())
    ctx.dispatch(makeAction(GroupJoinInfoAction::updateGroupInfo, std::optional<CardInfo>(card)));
}

class GjiView : public platform::pages::View<GjiState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("groupJoinInfo"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#groupJoinInfo{background:white}"));
    stack_ = new QStackedLayout(this);
    failed_ = new QLabel(S::current().load_failed(), this);
    failed_->setObjectName(QStringLiteral("groupJoinLoadFailed"));
    failed_->setAlignment(Qt::AlignCenter);
    stack_->addWidget(failed_);
    card_ = new QWidget(this);
    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(20, 60, 20, 40);
    col->setSpacing(0);
    avatarBox_ = new QWidget(card_);
    avatarBox_->setFixedSize(68, 68);
    new QVBoxLayout(avatarBox_);
    avatarBox_->layout()->setContentsMargins(0, 0, 0, 0);
    col->addWidget(avatarBox_, 0, Qt::AlignHCenter);
    col->addSpacing(20);
    name_ = new QLabel(card_);
    name_->setObjectName(QStringLiteral("groupJoinName"));
    name_->setAlignment(Qt::AlignCenter);
    name_->setWordWrap(true);
    name_->setStyleSheet(QStringLiteral("font-size:18px;color:#333333"));
    col->addWidget(name_);
    col->addStretch(1);
    auto* join = new QPushButton(S::current().join_group(), card_);
    join->setObjectName(QStringLiteral("groupJoinButton"));
    join->setFixedHeight(40);
    join->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:1px solid %1;"
                                       "border-radius:4px;font-size:15px}")
                            .arg(ZVColors::getPrimaryColor(false).name()));
    connect(join, &QPushButton::clicked, this, [this] {
      dispatch(makeAction(GroupJoinInfoAction::joinGroup, context().state().groupId));
    });
    col->addWidget(join);
    stack_->addWidget(card_);
  }
  void render(const GjiState& s) override {
    stack_->setCurrentWidget(s.cardInfo ? card_ : static_cast<QWidget*>(failed_));
    if (!s.cardInfo)
      return;
    const QString name = gjiText(s.cardInfo->name);
    name_->setText(name.isEmpty() ? s.groupId : name);
    const QString headsrc = gjiText(s.cardInfo->headsrc);
    if (!avatar_ || headsrc != shown_) {
      shown_ = headsrc;
      delete avatar_;
      LoadImage::Options o;
      o.url = headsrc;
      o.width = 68;
      o.height = 68;
      o.rounded = true;
      o.defaultImage = QStringLiteral("groupHeaderDefault");
      avatar_ = new LoadImage(o, avatarBox_);
      avatarBox_->layout()->addWidget(avatar_);
      avatar_->show();
    }
  }

 private:
  QStackedLayout* stack_ = nullptr;
  QLabel* failed_ = nullptr;
  QWidget* card_ = nullptr;
  QWidget* avatarBox_ = nullptr;
  LoadImage* avatar_ = nullptr;
  QString shown_;
  QLabel* name_ = nullptr;
};

class GjiPageView : public platform::pages::View<GroupJoinInfoState> {
 public:
  void build() override {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(44);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    auto* title = new QLabel(S::current().join_group(), bar);
    title->setStyleSheet(QStringLiteral("font-size:16px;color:#333333"));
    row->addWidget(title);
    row->addStretch(1);
    auto* close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("groupJoinClose"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] { closeGroupRoute(this, QVariant()); });
    row->addWidget(close);
    col->addWidget(bar);
    if (QWidget* c = slot("joinGroup"))
      col->addWidget(c, 1);
  }
  void render(const GroupJoinInfoState&) override {}
};

}  // namespace

std::shared_ptr<platform::pages::Page<GroupJoinInfoState>> GroupJoinInfoPage::create() {
  auto component = std::make_shared<platform::pages::Component<GjiState>>();
  component->reducers.on(GroupJoinInfoAction::updateGroupInfo,
                         [](const GjiState& s, const Action& a) {
                           GjiState n = s.clone();
                           n.cardInfo = a.as<std::optional<CardInfo>>();
                           return n;
                         });
  component->effects
      .on(platform::pages::Lifecycle::initState,
          [](const Action&, const GjiCtx& ctx) {
            gjiListen(ctx);
            platform::async::spawn(gjiLoad(ctx));
          })
      .on(GroupJoinInfoAction::joinGroup, [](const Action& a, const GjiCtx&) {
        const QString group = a.as<QString>();
        // Not awaited: the server's confirmation closes the dialog.
        platform::async::spawn(ImMessageManager::inviteUserV2Message(
            group, QStringList{ZorviBaseInfo::_instance().getFullJid()}));
      });
  component->view = platform::pages::viewOf<GjiState, GjiView>();
  auto page = std::make_shared<platform::pages::Page<GroupJoinInfoState>>();
  page->initState = [](const QVariantMap& args) {
    GroupJoinInfoState s;
    s.componentState.groupId = args.value(QStringLiteral("groupId")).toString();
    return s;
  };
  page->addSlot<GjiState>("joinGroup", component,
                          {[](const GroupJoinInfoState& s) { return s.componentState; },
                           [](GroupJoinInfoState& s, const GjiState& c) { s.componentState = c; }});
  page->view = platform::pages::viewOf<GroupJoinInfoState, GjiPageView>();
  return page;
}
