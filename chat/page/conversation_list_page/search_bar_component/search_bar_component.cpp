#include "page/conversation_list_page/search_bar_component/search_bar_component.h"

#include "chat/views/painted_icons.h"
#include "generated/l10n.h"
#include "models/zorvi_base_info.h"
#include "page/search_page/search_page.h"
#include "res/theme_manager.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "window/veil.h"
#include "window/window_states.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>

using platform::pages::Action;
using platform::pages::makeAction;

namespace {

// The field's box: a tap anywhere on it opens the search.
class SbFieldBox : public QWidget {
 public:
  explicit SbFieldBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("searchBarField"));
    setFixedHeight(35);
    setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(5, 0, 5, 0);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("searchBar"));
    field_->setPlaceholderText(S::current().search());
    field_->setEnabled(false);
    field_->setFocusPolicy(Qt::NoFocus);
    field_->setFrame(false);
    field_->setAttribute(Qt::WA_TransparentForMouseEvents);
    field_->setStyleSheet(
        QStringLiteral("QLineEdit{background:transparent;border:none;font-size:14px;"
                       "font-weight:500}"));
    field_->addAction(painted_icons::magnifier(), QLineEdit::LeadingPosition);
    h->addWidget(field_);
  }
  std::function<void()> onTap;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ZVColors::isDark(this) ? QColor(0x33, 0x33, 0x33) : QColor(0xF2, 0xF2, 0xF2));
    p.drawRoundedRect(rect(), 6, 6);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }

 private:
  QLineEdit* field_ = nullptr;
};

class SearchBarView : public platform::pages::View<SearchBarState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("searchBarComponent"));
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    auto* box = new SbFieldBox(this);
    box->onTap = [this] {
      dispatch(makeAction(SearchBarAction::opened));
      SearchBarComponent::openSearch(this);
    };
    row->addWidget(box, 1);
    auto* create = new QToolButton(this);
    create->setObjectName(QStringLiteral("createGroupButton"));
    create->setAutoRaise(true);
    create->setCursor(Qt::PointingHandCursor);
    create->setFixedSize(24, 24);
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    {
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(QColor(0x21, 0x21, 0x21), 1.6));
      p.drawEllipse(QRectF(2, 2, 16, 16));
      p.drawLine(QPointF(10, 6), QPointF(10, 14));
      p.drawLine(QPointF(6, 10), QPointF(14, 10));
    }
    create->setIcon(QIcon(pm));
    create->setIconSize(QSize(20, 20));
    QObject::connect(create, &QToolButton::clicked, this, [] {
      platform::async::spawn(Veil::show<void>([]() -> QCoro::Task<void> {
        MultipleWindowUtils::addWindowHandle(QStringLiteral("GroupInvitationWindow"));
        QVariantMap init{{QStringLiteral("memberOperationType"), QStringLiteral("create_group")},
                         {QStringLiteral("selfId"), ZorviBaseInfo::_instance().getFullJid()}};
        MultipleWindowUtils::createWindow(GroupInvitationWindowState::toInitData(init));
        co_return;
      }));
    });
    row->addWidget(create);
  }
  void render(const SearchBarState&) override {
    QPalette p = palette();
    p.setColor(QPalette::Window, ThemeExtension::backgroundColor(this));
    setPalette(p);
  }
};

std::shared_ptr<platform::pages::Page<SearchState>>& sbSearchPage() {
  static auto page = SearchPage::create();
  return page;
}

}  // namespace

QRect SearchBarComponent::overlayRect(int height) {
  return QRect(60, 0, 500, std::max(0, height - 200));
}

QWidget* SearchBarComponent::openSearch(QWidget* context) {
  auto* nav = platform::navigator::Navigator::of(context);
  if (!nav) {
    Log::w("搜索: 没有可用的窗口导航");
    return nullptr;
  }
  // A fresh page for every opening: each search starts empty.
  QWidget* page = sbSearchPage()->build();
  const QRect r = overlayRect(nav->height());
  page->setFixedSize(r.size());
  platform::navigator::RouteOptions o;
  o.name = QStringLiteral("searchOverlay");
  o.popup = true;
  o.position = r.topLeft();
  o.barrierDismissible = true;
  o.barrierColor = QColor(0, 0, 0, 138);
  auto route = nav->push(page, o);
  Q_UNUSED(route);
  return page;
}

std::shared_ptr<platform::pages::Component<SearchBarState>> SearchBarComponent::create() {
  auto c = std::make_shared<platform::pages::Component<SearchBarState>>();
  c->reducers.on(SearchBarAction::refresh, [](const SearchBarState& s, const Action&) { return s; })
      .on(SearchBarAction::opened, [](const SearchBarState& s, const Action&) {
        SearchBarState n = s;
        ++n.opened;
        return n;
      });
  c->view = platform::pages::viewOf<SearchBarState, SearchBarView>();
  return c;
}

platform::pages::Action SearchBarActionCreator::refresh() {
  return makeAction(SearchBarAction::refresh);
}
