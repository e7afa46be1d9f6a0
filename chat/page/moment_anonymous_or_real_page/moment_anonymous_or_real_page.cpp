#include "page/moment_anonymous_or_real_page/moment_anonymous_or_real_page.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_moment_manager.h"
#include "models/zorvi_base_info.h"
#include "page/media_page_support.h"
#include "res/theme_manager.h"
#include "utils/toast_utils.h"
#include "views/common_appbar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using MARState = MomentAnonymousOrRealState;
using MARCtx = platform::pages::Context<MomentAnonymousOrRealState>;
namespace MARA = MomentAnonymousOrRealAction;

namespace {

QString marQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

QCoro::Task<void> marInitAnonymous(MARCtx ctx) {
  const MARState s = ctx.state();
  QCoro::Task<std::optional<MomentAnonymousEntity>> get =
      ImMomentManager::getAnonymouse(marQ(s.localUser.xmppId), s.uuid);
  std::optional<MomentAnonymousEntity> a = co_await std::move(get);
  if (a && ctx.isAlive())
    ctx.dispatch(MomentAnonymousOrRealActionCreator::updateAnonymousData(*a));
}

class MarRow : public QFrame {
 public:
  MarRow(QWidget* parent, std::function<void()> tapped)
      : QFrame(parent), tapped_(std::move(tapped)) {
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(true);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && tapped_)
      tapped_();
  }

 private:
  std::function<void()> tapped_;
};

class MomentAnonymousOrRealView : public platform::pages::View<MARState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("momentAnonymousOrReal"));
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    CommonAppBarOptions o;
    auto* confirm = new QPushButton(QStringLiteral("确定"));
    confirm->setObjectName(QStringLiteral("momentIdentityConfirm"));
    confirm->setFlat(true);
    connect(confirm, &QPushButton::clicked, this, [this] {
      const MARState s = context().state();
      popPage(s.isAnonymous, s.anonymousData);
    });
    o.actions.push_back(confirm);
    col->addWidget(getCommonAppBar(this, QStringLiteral("发布身份"), o));
    body_ = new QWidget(this);
    col->addWidget(body_);
    col->addStretch(1);
    new QVBoxLayout(body_);
    body_->layout()->setContentsMargins(0, 0, 0, 0);
    body_->layout()->setSpacing(0);
  }

  void render(const MARState& s) override {
    const QString primary = ZVColors::getPrimaryColor(ZVColors::isDark(this)).name();
    QLayout* l = body_->layout();
    while (QLayoutItem* item = l->takeAt(0)) {
      if (QWidget* w = item->widget())
        w->deleteLater();
      delete item;
    }
    auto mark = [&](bool on) {
      auto* m = new QLabel(QStringLiteral("✔"));
      m->setFixedWidth(24);
      m->setStyleSheet(
          QStringLiteral("color:%1;font-size:16px;").arg(on ? primary : QStringLiteral("#CCCCCC")));
      return m;
    };
    auto divider = [&] {
      auto* d = new QFrame();
      d->setFixedHeight(1);
      d->setStyleSheet(QStringLiteral("background:#EEEEEE;"));
      l->addWidget(d);
    };
    auto* own = new MarRow(nullptr, [this] { popPage(0, context().state().anonymousData); });
    own->setObjectName(QStringLiteral("momentIdentityOwn"));
    auto* ol = new QHBoxLayout(own);
    ol->setContentsMargins(16, 14, 16, 14);
    auto* ownMark = mark(s.isAnonymous == 0);
    ownMark->setObjectName(QStringLiteral("momentIdentityOwnMark"));
    ol->addWidget(ownMark);
    ol->addWidget(new QLabel(QStringLiteral("实名发布")), 1);
    l->addWidget(own);
    divider();
    auto* anon = new MarRow(nullptr, [this] { popPage(1, context().state().anonymousData); });
    anon->setObjectName(QStringLiteral("momentIdentityAnonymous"));
    auto* al = new QHBoxLayout(anon);
    al->setContentsMargins(16, 10, 16, 10);
    al->addWidget(mark(s.isAnonymous == 1));
    auto* texts = new QVBoxLayout();
    texts->addWidget(new QLabel(QStringLiteral("匿名发布")));
    auto* line = new QHBoxLayout();
    auto* nick = new QLabel(QStringLiteral("花名：") + marQ(s.anonymousData.anonymous));
    nick->setObjectName(QStringLiteral("momentIdentityNickname"));
    nick->setStyleSheet(QStringLiteral("color:#BEBEBE;"));
    line->addWidget(nick, 1);
    if (s.anonymousData.replaceable && *s.anonymousData.replaceable == 0) {
      auto* fixed = new QLabel(QStringLiteral("花名已确定，不可更改"));
      fixed->setObjectName(QStringLiteral("momentIdentityFixed"));
      fixed->setStyleSheet(QStringLiteral("color:#BEBEBE;"));
      line->addWidget(fixed);
    } else {
      auto* change = new QPushButton(QStringLiteral("⟳ 换一换"));
      change->setObjectName(QStringLiteral("momentIdentityChange"));
      change->setFlat(true);
      connect(change, &QPushButton::clicked, this,
              [this] { dispatch(MomentAnonymousOrRealActionCreator::changeAnonymousData()); });
      line->addWidget(change);
    }
    texts->addLayout(line);
    al->addLayout(texts, 1);
    l->addWidget(anon);
    int i = 0;
    for (const ClientConfigTqUserRole& role : MomentAnonymousOrRealPage::offeredRoles(s)) {
      divider();
      auto* row = new MarRow(nullptr, [this, role] {
        MomentAnonymousEntity a;
        a.anonymous = role.name;
        a.anonymousPhoto = role.portrait;
        popPage(1, a);
      });
      row->setObjectName(QStringLiteral("momentIdentityRole%1").arg(i++));
      auto* rl = new QVBoxLayout(row);
      rl->setContentsMargins(56, 10, 16, 10);
      rl->addWidget(new QLabel(QStringLiteral("特殊账号匿名发布")));
      auto* name = new QLabel(QStringLiteral("花名：") + marQ(role.name));
      name->setStyleSheet(QStringLiteral("color:#BEBEBE;"));
      rl->addWidget(name);
      l->addWidget(row);
    }
  }

 private:
  void popPage(int isAnonymous, const MomentAnonymousEntity& identity) {
    if (!MomentAnonymousOrRealPage::acceptable(identity))
      return;
    media_pages::closeHoldingRoute(
        this, QVariantMap{{QStringLiteral("isAnonymous"), isAnonymous},
                          {QStringLiteral("anonymousData"), QVariant::fromValue(identity)}});
  }

  QWidget* body_ = nullptr;
};

}  // namespace

Action MomentAnonymousOrRealActionCreator::updateAnonymousData(MomentAnonymousEntity data) {
  return makeAction(MARA::updateAnonymousData, std::move(data));
}
Action MomentAnonymousOrRealActionCreator::changeAnonymousData() {
  return makeAction(MARA::changeAnonymousData);
}

bool MomentAnonymousOrRealPage::acceptable(const MomentAnonymousEntity& a) {
  const bool emptyName = a.anonymous && a.anonymous->empty();
  const bool emptyPhoto = !a.anonymous && a.anonymousPhoto && a.anonymousPhoto->empty();
  if (emptyName || emptyPhoto) {
    ToastUtils::show(QStringLiteral("匿名信息获取失败，请重新刷新获取"));
    return false;
  }
  return true;
}

std::vector<ClientConfigTqUserRole> MomentAnonymousOrRealPage::offeredRoles(const MARState& s) {
  std::vector<ClientConfigTqUserRole> out;
  if (!s.userRoleList)
    return out;
  const std::string me = ZorviBaseInfo::_instance().getFullJid().toStdString();
  for (const ClientConfigTqUserRole& r : *s.userRoleList) {
    if (r.name.value_or(std::string()).empty() || r.portrait.value_or(std::string()).empty())
      continue;
    const auto& users = r.users.value_or(std::vector<std::string>{});
    if (std::find(users.begin(), users.end(), me) != users.end())
      out.push_back(r);
  }
  return out;
}

MARState MomentAnonymousOrRealPage::initState(const QVariantMap& args) {
  MARState s;
  s.isAnonymous = args.value(QStringLiteral("isAnonymous")).toInt();
  s.uuid = args.value(QStringLiteral("uuid")).toString();
  const QVariant user = args.value(QStringLiteral("localUser"));
  if (user.canConvert<CardInfo>())
    s.localUser = user.value<CardInfo>();
  const QVariant data = args.value(QStringLiteral("anonymousData"));
  if (data.canConvert<MomentAnonymousEntity>())
    s.anonymousData = data.value<MomentAnonymousEntity>();
  const auto& config = ZorviNavConfig::clientConfig();
  if (config && config->tq)
    s.userRoleList = config->tq->userRole;
  return s;
}

std::shared_ptr<platform::pages::Page<MARState>> MomentAnonymousOrRealPage::create() {
  auto page = std::make_shared<platform::pages::Page<MARState>>();
  page->initState = &MomentAnonymousOrRealPage::initState;
  page->reducers.on(MARA::action, [](const MARState& s, const Action&) { return s; })
      .on(MARA::updateIsAnonymous,
          [](const MARState& s, const Action& a) {
            MARState n = s;
            n.isAnonymous = a.as<int>();
            return n;
          })
      .on(MARA::updateAnonymousData, [](const MARState& s, const Action& a) {
        MARState n = s;
        n.anonymousData = a.as<MomentAnonymousEntity>();
        return n;
      });
  page->effects
      .on(platform::pages::Lifecycle::initState,
          [](const Action&, const MARCtx& ctx) {
            const MARState s = ctx.state();
            // A complete anonymous identity is kept as it is.
            if (s.isAnonymous == 1 && !s.anonymousData.anonymous.value_or(std::string()).empty() &&
                !s.anonymousData.anonymousPhoto.value_or(std::string()).empty())
              return;
            platform::async::spawn(marInitAnonymous(ctx));
          })
      .on(MARA::action, [](const Action&, const MARCtx&) {})
      .on(MARA::changeAnonymousData,
          [](const Action&, const MARCtx& ctx) { platform::async::spawn(marInitAnonymous(ctx)); });
  page->view = platform::pages::viewOf<MARState, MomentAnonymousOrRealView>();
  return page;
}
