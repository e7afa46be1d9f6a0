#include "page/set_star_man_page/set_star_man_page.h"

#include "manager/im_usercard_manager.h"
#include "models/zorvi_base_info.h"
#include "utils/log.h"
#include "utils/toast_utils.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

using platform::pages::Action;
using platform::pages::makeAction;
using SsmState = SetStarManState;
using SsmCtx = platform::pages::Context<SetStarManState>;

Action SetStarManActionCreator::addUser(CardInfo card) {
  return makeAction(SetStarManAction::addUser, std::move(card));
}
Action SetStarManActionCreator::removeUser(CardInfo card) {
  return makeAction(SetStarManAction::removeUser, std::move(card));
}
Action SetStarManActionCreator::setSearchList(std::vector<CardInfo> cards) {
  return makeAction(SetStarManAction::setSearchList, std::move(cards));
}
Action SetStarManActionCreator::searchUserByText(QString text) {
  return makeAction(SetStarManAction::searchUserByText, std::move(text));
}
Action SetStarManActionCreator::addStarMan() {
  return makeAction(SetStarManAction::addStarMan);
}

namespace {

std::string ssmJid(const CardInfo& c) {
  return c.xmppId.value_or(std::string());
}

bool ssmIsSelf(const CardInfo& c) {
  return c.xmppId && QString::fromStdString(*c.xmppId) == ZorviBaseInfo::_instance().getFullJid();
}

QCoro::Task<void> ssmSearch(Action a, SsmCtx ctx) {
  const QString text = a.as<QString>();
  std::vector<CardInfo> found =
      co_await ImUsercardManager::instance().selectUserListBySearchText(text, text);
  ctx.dispatch(SetStarManActionCreator::setSearchList(std::move(found)));
}

// A picked person's tile in the strip: a tap removes the pick.
class SsmTile : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onTap)
      onTap();
  }
};

class SsmView : public platform::pages::View<SsmState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("setStarManPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFixedHeight(56);
    col->addWidget(title_);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("setStarManSearch"));
    search_->setPlaceholderText(QStringLiteral("搜索姓名/ID，不少于两个字"));
    col->addWidget(search_);
    QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
      if (t.size() >= 2)
        dispatch(SetStarManActionCreator::searchUserByText(t));
    });
    QObject::connect(search_, &QLineEdit::returnPressed, this, [this] {
      const QString t = search_->text();
      if (t.size() < 2)
        ToastUtils::show(QStringLiteral("请至少输入两个字符进行搜索"));
      else
        dispatch(SetStarManActionCreator::searchUserByText(t));
    });
    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("setStarManStrip"));
    strip_->setFixedHeight(80);
    stripLayout_ = new QHBoxLayout(strip_);
    stripLayout_->setContentsMargins(10, 0, 10, 0);
    stripLayout_->addStretch(1);
    col->addWidget(strip_);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("setStarManResults"));
    list_->setIconSize(QSize(48, 48));
    col->addWidget(list_, 1);
    QObject::connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
      SetStarManPage::onSearchListItemClick(context(), std::size_t(list_->row(item)));
    });
  }

  void render(const SsmState& s) override {
    title_->setText(s.title);
    static const QIcon placeholder(QStringLiteral(":/assets/images/singleHeaderDefault.png"));
    // The strip follows the picks in their order.
    for (auto* t : tiles_)
      delete t;
    tiles_.clear();
    for (const CardInfo& c : s.selectedList) {
      auto* tile = new SsmTile(QString::fromStdString(c.name.value_or(ssmJid(c))), strip_);
      tile->setObjectName(QStringLiteral("setStarManTile"));
      tile->setFixedWidth(56);
      tile->onTap = [this, c] { dispatch(SetStarManActionCreator::removeUser(c)); };
      stripLayout_->insertWidget(stripLayout_->count() - 1, tile);
      tiles_.push_back(tile);
    }
    while (list_->count() > int(s.searchList.size()))
      delete list_->takeItem(list_->count() - 1);
    for (std::size_t i = 0; i < s.searchList.size(); ++i) {
      const CardInfo& c = s.searchList[i];
      QListWidgetItem* item = int(i) < list_->count() ? list_->item(int(i)) : nullptr;
      if (!item) {
        item = new QListWidgetItem(placeholder, QString());
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        list_->addItem(item);
      }
      QString text = QString::fromStdString(c.name.value_or(ssmJid(c)));
      if (c.descInfo && !c.descInfo->empty())
        text += QLatin1Char('\n') + QString::fromStdString(*c.descInfo);
      item->setText(text);
      item->setData(Qt::UserRole, QString::fromStdString(ssmJid(c)));
      item->setCheckState(SetStarManPage::isTicked(s, c) ? Qt::Checked : Qt::Unchecked);
    }
  }

 private:
  QLabel* title_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* strip_ = nullptr;
  QHBoxLayout* stripLayout_ = nullptr;
  std::vector<SsmTile*> tiles_;
  QListWidget* list_ = nullptr;
};

}  // namespace

bool SetStarManPage::isTicked(const SsmState& s, const CardInfo& card) {
  return s.selectedMap.count(ssmJid(card)) != 0 || card.isInGroup || ssmIsSelf(card);
}

void SetStarManPage::onSearchListItemClick(const Ctx& ctx, std::size_t index) {
  const SsmState s = ctx.state();
  if (index >= s.searchList.size())
    return;
  const CardInfo card = s.searchList[index];
  if (card.isInGroup || ssmIsSelf(card)) {
    Log::d(QStringLiteral("已经在群里，不能点"));
    return;
  }
  const bool picked = s.selectedMap.count(ssmJid(card)) != 0;
  Log::d(picked ? QStringLiteral("true") : QStringLiteral("false"));
  ctx.dispatch(picked ? SetStarManActionCreator::removeUser(card)
                      : SetStarManActionCreator::addUser(card));
}

std::shared_ptr<platform::pages::Page<SsmState>> SetStarManPage::create() {
  auto page = std::make_shared<platform::pages::Page<SsmState>>();
  page->initState = [](const QVariantMap&) { return SsmState{}; };
  page->reducers
      .on(SetStarManAction::setSearchList,
          [](const SsmState& s, const Action& a) {
            SsmState n = s;
            n.searchList = a.as<std::vector<CardInfo>>();
            return n;
          })
      .on(SetStarManAction::addUser,
          [](const SsmState& s, const Action& a) {
            SsmState n = s;
            const auto& card = a.as<CardInfo>();
            n.selectedList.push_back(card);
            n.selectedMap[ssmJid(card)] = card;
            return n;
          })
      .on(SetStarManAction::removeUser,
          [](const SsmState& s, const Action& a) {
            SsmState n = s;
            const std::string jid = ssmJid(a.as<CardInfo>());
            auto it = n.selectedMap.find(jid);
            if (it == n.selectedMap.end())
              return n;
            auto pos = std::find_if(n.selectedList.begin(), n.selectedList.end(),
                                    [&](const CardInfo& c) { return ssmJid(c) == jid; });
            if (pos != n.selectedList.end())
              n.selectedList.erase(pos);
            n.selectedMap.erase(it);
            return n;
          })
      .on(SetStarManAction::action, [](const SsmState& s, const Action&) { return s; });
  page->effects.on(SetStarManAction::searchUserByText, ssmSearch)
      .on(SetStarManAction::addStarMan, [](const Action&, const SsmCtx& ctx) {
        ToastUtils::show(QStringLiteral("添加星标联系人成功"));
        if (auto* nav = platform::navigator::Navigator::of(ctx.widget()))
          nav->pop();
      });
  page->view = platform::pages::viewOf<SsmState, SsmView>();
  return page;
}
