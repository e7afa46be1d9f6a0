#include "page/group_at_page/group_at_page.h"

#include "chat/views/painted_icons.h"
#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "models/zorvi_base_info.h"
#include "routers_config/route_config.h"
#include "views/common_appbar.h"
#include "widgets/load_image.h"

#include "platform/navigator/navigator.h"
#include "platform/pinyin/pinyin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

using platform::pages::Action;
using platform::pages::makeAction;
using GapCtx = platform::pages::Context<GroupAtState>;
using GapMembers = std::vector<GroupMember>;

GroupAtState GroupAtState::clone() const {
  GroupAtState n;
  n.groupId = groupId;
  n.groupMember = groupMember;
  n.searchController = searchController;
  return n;
}

Action GroupAtActionCreator::setGroupMember(std::optional<GapMembers> members) {
  return makeAction(GroupAtAction::setGroupMember, std::move(members));
}
Action GroupAtActionCreator::setGroupMemberShow(std::optional<GapMembers> members) {
  return makeAction(GroupAtAction::setGroupMemberShow, std::move(members));
}
Action GroupAtActionCreator::onSearchName(QString text) {
  return makeAction(GroupAtAction::onSearchName, std::move(text));
}

namespace {

constexpr const char* kGapAllId = "all";
constexpr int kGapAvatar = 36;

// The pseudo-member that stands for a mention of everybody.
GroupMember gapAllMember() {
  GroupMember all;
  all.memberId = kGapAllId;
  all.name = kGapAllId;
  all.headsrc = "group_default";
  all.isInGroup = 0;
  return all;
}

bool gapContains(const std::optional<std::string>& field, const std::string& text) {
  return field && field->find(text) != std::string::npos;
}

// A name's pinyin form: read as simplified Chinese, each character's toneless first reading or
// the character itself, separated by single spaces (张三 gives "zhang san").
bool gapPinyinContains(const std::optional<std::string>& name, const std::string& text) {
  return name && pinyin::toPinyinWords(*name).find(text) != std::string::npos;
}

// The members that `text` finds, in their order: by JID, name, the name's pinyin form or search
// text, each a case-sensitive substring test; a missing field finds nothing.
GapMembers gapSearch(const GapMembers& members, const std::string& text) {
  GapMembers kept;
  for (const GroupMember& m : members)
    if (gapContains(m.memberId, text) || gapContains(m.name, text) ||
        gapPinyinContains(m.name, text) || gapContains(m.fuzzy, text))
      kept.push_back(m);
  return kept;
}

QCoro::Task<void> gapLoad(Action, GapCtx ctx) {
  GapMembers members = co_await IMDbManager::instance().selectGroupMemberByGroupId(
      ctx.state().groupId.toStdString());
  const std::string self = ZorviBaseInfo::_instance().getFullJid().toStdString();
  members.erase(std::remove_if(members.begin(), members.end(),
                               [&](const GroupMember& m) { return m.memberId == self; }),
                members.end());
  members.insert(members.begin(), gapAllMember());
  ctx.dispatch(GroupAtActionCreator::setGroupMember(std::move(members)));
}

void gapOnSearchName(const Action& a, const GapCtx& ctx) {
  const QString text = a.hasPayload() ? a.as<QString>() : QString();
  const GroupAtState s = ctx.state();
  ctx.dispatch(GroupAtActionCreator::setGroupMemberShow(
      text.isEmpty() ? s.groupMember : gapSearch(s.groupMember, text.toStdString())));
}

GroupAtState gapSetList(const GroupAtState& s, const Action& a, bool all) {
  GroupAtState n = s.clone();
  GapMembers list =
      a.hasPayload() ? a.as<std::optional<GapMembers>>().value_or(GapMembers()) : GapMembers();
  if (all)
    n.groupMember = list;
  n.groupMemberShow = std::move(list);
  return n;
}

// The search field: its keyboard's action key is the search key.
class GapSearchField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
    if (query == Qt::ImEnterKeyType)
      return int(Qt::EnterKeySearch);
    return QLineEdit::inputMethodQuery(query);
  }
};

// One member's row: the avatar and the title.
class GapRow : public QWidget {
 public:
  explicit GapRow(QWidget* parent) : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 8, 16, 8);
    row_->setSpacing(12);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("groupAtRowTitle"));
    title_->setStyleSheet(QStringLiteral("font-size:16px;color:#333333"));
    row_->addWidget(title_, 1);
  }

  void setMember(const GroupMember& m) {
    const QString head = QString::fromStdString(m.headsrc.value_or(std::string()));
    if (!avatar_ || head != head_) {
      delete avatar_;
      LoadImage::Options o;
      o.url = head;
      o.width = kGapAvatar;
      o.height = kGapAvatar;
      o.fit = BoxFit::cover;
      o.defaultImage = QStringLiteral("singleHeaderDefault");
      avatar_ = new LoadImage(o, this);
      avatar_->setObjectName(QStringLiteral("groupAtRowAvatar"));
      avatar_->setFixedSize(kGapAvatar, kGapAvatar);
      row_->insertWidget(0, avatar_);
      head_ = head;
    }
    const std::string name = m.name.value_or(std::string());
    title_->setText(name == kGapAllId ? QStringLiteral("全体成员") : QString::fromStdString(name));
  }

 private:
  QHBoxLayout* row_ = nullptr;
  LoadImage* avatar_ = nullptr;
  QString head_;
  QLabel* title_ = nullptr;
};

class GapView : public platform::pages::View<GroupAtState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("groupAtPage"));
    const S s = S::current();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(getCommonAppBar(this, s.group_at()));

    search_ = new GapSearchField(this);
    search_->setObjectName(QStringLiteral("groupAtSearch"));
    search_->setPlaceholderText(s.search());
    search_->addAction(painted_icons::magnifier(), QLineEdit::LeadingPosition);
    search_->setFixedHeight(40);
    search_->setStyleSheet(
        QStringLiteral("QLineEdit{border:none;border-bottom:1px solid #F2F2F2;padding:0 "
                       "8px;font-size:14px}"));
    col->addWidget(search_);
    QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
      context().state().searchController->text = t;
      dispatch(GroupAtActionCreator::onSearchName(t));
    });
    QObject::connect(search_, &QLineEdit::returnPressed, this,
                     [this] { dispatch(GroupAtActionCreator::onSearchName(search_->text())); });

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("groupAtList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setStyleSheet(QStringLiteral("QListWidget::item{border-bottom:1px solid #EEEEEE}"));
    col->addWidget(list_, 1);
    QObject::connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
      const GroupAtState st = context().state();
      const int row = list_->row(item);
      if (row < 0 || row >= int(st.groupMemberShow.size()))
        return;
      if (auto* nav = platform::navigator::Navigator::of(this))
        nav->pop(QVariant::fromValue(st.groupMemberShow[std::size_t(row)]));
    });
  }

  void render(const GroupAtState& s) override {
    const int n = int(s.groupMemberShow.size());
    while (list_->count() > n)
      delete list_->takeItem(list_->count() - 1);
    for (int i = 0; i < n; ++i) {
      QListWidgetItem* item = i < list_->count() ? list_->item(i) : nullptr;
      if (!item) {
        item = new QListWidgetItem(list_);
        item->setSizeHint(QSize(0, kGapAvatar + 17));
        list_->setItemWidget(item, new GapRow(list_));
      }
      static_cast<GapRow*>(list_->itemWidget(item))->setMember(s.groupMemberShow[std::size_t(i)]);
    }
  }

 private:
  GapSearchField* search_ = nullptr;
  QListWidget* list_ = nullptr;
};

}  // namespace

std::shared_ptr<platform::pages::Page<GroupAtState>> GroupAtPage::create() {
  auto page = std::make_shared<platform::pages::Page<GroupAtState>>();
  page->initState = [](const QVariantMap& args) {
    GroupAtState s;
    s.groupId = args.value(QStringLiteral("groupId")).toString();
    return s;
  };
  page->reducers
      .on(GroupAtAction::setGroupMember,
          [](const GroupAtState& s, const Action& a) { return gapSetList(s, a, true); })
      .on(GroupAtAction::setGroupMemberShow,
          [](const GroupAtState& s, const Action& a) { return gapSetList(s, a, false); });
  page->effects.on(platform::pages::Lifecycle::initState, gapLoad)
      .on(GroupAtAction::onSearchName, gapOnSearchName);
  page->view = platform::pages::viewOf<GroupAtState, GapView>();
  return page;
}

void registerGroupAtPage() {
  RouteConfig::attach(QString::fromLatin1(GroupAtPage::kRoute), GroupAtPage::create());
}
