// The workbench page's screen: a scrolling column on a light grey ground, the
// edit hint on top in edit mode, and one white card per group with its title,
// the common group's edit button and the wrapping grid of its entries.
#include "page/todo_page/todo_page.h"

#include "page/conversation_list_page/conversation_list_component/conversation_widget.h"
#include "page/todo_page/todo_widgets.h"
#include "res/theme_manager.h"
#include "widgets/load_image.h"

#include "generated/l10n.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kTodoColumns = 4;
constexpr int kTodoSideMargin = 12;

QString tvText(const std::optional<std::string>& v) {
  return QString::fromStdString(v.value_or(std::string()));
}

QIcon tvPencil(QColor colour) {
  QPixmap pm(28, 28);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(2, 2);
  QPen pen(colour, 1.6);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  // The pencil's body from the upper right down to its tip at the lower left.
  QPolygonF body;
  body << QPointF(9.5, 2.5) << QPointF(11.5, 4.5) << QPointF(5, 11) << QPointF(2.5, 11.5)
       << QPointF(3, 9);
  p.drawPolygon(body);
  p.drawLine(QPointF(8, 4), QPointF(10, 6));
  return QIcon(pm);
}

class TodoView : public platform::pages::View<TodoState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("todoPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#todoPage{background:#F4F5F7}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    area_ = new QScrollArea(this);
    area_->setObjectName(QStringLiteral("todoScroll"));
    area_->setFrameShape(QFrame::NoFrame);
    // The cells take the window's width in quarters: a bar beside them would push the
    // last column out. The column scrolls by wheel and touch, as on a phone.
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setWidgetResizable(true);
    area_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent}"));
    area_->viewport()->setAutoFillBackground(false);
    column->addWidget(area_);
  }

  void render(const TodoState& s) override {
    const std::string key = signature(s);
    if (key == key_ && width() == builtWidth_)
      return;
    // A drag in progress keeps its cells; the page is drawn again after the drop.
    for (ReorderableWrap* w : wraps_)
      if (w && w->dragging()) {
        pending_ = true;
        return;
      }
    key_ = key;
    rebuild(s);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    View::resizeEvent(e);
    if (width() != builtWidth_)
      render(context().state());
  }

 private:
  static std::string signature(const TodoState& s) {
    Json j = Json::array();
    for (const WorkBenchConfigs& g : s.workBenchConfigs)
      j.push_back(g.toJson());
    Json common = Json::array();
    for (const TodoConfigData& e : s.commonOptionals)
      common.push_back(e.toJson());
    Json badges = Json::array();
    for (const TodoBageData& b : s.todoBadges)
      badges.push_back(b.toJson());
    return Json::array({j, common, badges, s.isReorderable}).dump();
  }

  void rebuild(const TodoState& s) {
    builtWidth_ = width();
    // The old cells may be inside their own event handler: they go later.
    if (QWidget* old = area_->takeWidget()) {
      old->hide();
      old->deleteLater();
    }
    wraps_.clear();
    const QColor primary = ZVColors::getPrimaryColor(ZVColors::isDark(this));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("todoContent"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    content->setStyleSheet(QStringLiteral("#todoContent{background:#F4F5F7}"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kTodoSideMargin, 0, kTodoSideMargin, kTodoSideMargin);
    column->setSpacing(12);
    if (s.isReorderable) {
      auto* hint = new QLabel(S::current().editor_tips(), content);
      hint->setObjectName(QStringLiteral("todoHint"));
      hint->setStyleSheet(QStringLiteral("color:#A0A0A0;font-size:12px;padding-top:8px"));
      column->addWidget(hint);
    } else {
      column->addSpacing(8);  // a small gap above the first card
    }
    const int cellWidth = std::max(1, (width() - 2 * kTodoSideMargin) / kTodoColumns);
    for (std::size_t g = 0; g < s.workBenchConfigs.size(); ++g)
      column->addWidget(card(s, g, cellWidth, primary, content));
    column->addStretch(1);
    area_->setWidget(content);
  }

  QWidget* card(const TodoState& s, std::size_t g, int cellWidth, QColor primary, QWidget* parent) {
    const WorkBenchConfigs& group = s.workBenchConfigs[g];
    const bool common = group.categorySort == std::optional<std::int64_t>(1);
    auto* card = new QFrame(parent);
    const QString name = QStringLiteral("todoCard%1").arg(g);
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("#%1{background:white;border-radius:8px}").arg(name));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(0, 12, 0, 8);
    v->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 0, 8, 0);
    auto* title = new QLabel(tvText(group.category), card);
    title->setObjectName(QStringLiteral("todoCardTitle"));
    title->setStyleSheet(QStringLiteral("color:#222222;font-size:15px;font-weight:bold"));
    header->addWidget(title);
    header->addStretch(1);
    if (common && !s.isReorderable) {
      auto* edit = new QToolButton(card);
      edit->setObjectName(QStringLiteral("todoEdit"));
      edit->setText(S::current().image_editor());
      edit->setIcon(tvPencil(QColor(0x66, 0x66, 0x66)));
      edit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      edit->setAutoRaise(true);
      edit->setCursor(Qt::PointingHandCursor);
      edit->setStyleSheet(QStringLiteral("QToolButton{color:#666666;font-size:13px;border:none}"));
      connect(edit, &QToolButton::clicked, this, [this] { TodoPage::enterEditMode(context()); });
      header->addWidget(edit);
    }
    v->addLayout(header);
    const std::vector<TodoConfigData> entries =
        common ? s.commonOptionals : group.children.value_or(std::vector<TodoConfigData>());
    auto* wrap = new ReorderableWrap(kTodoColumns, cellWidth, TodoEntryCell::kHeight, card);
    wrap->setObjectName(QStringLiteral("todoGrid%1").arg(g));
    wrap->setReorderable(common && s.isReorderable);
    wrap->onReorder = [this](int from, int to) { TodoPage::reorder(context(), from, to); };
    wrap->onDragEnd = [this] {
      if (!pending_)
        return;
      pending_ = false;
      QTimer::singleShot(0, this, [this] { render(context().state()); });
    };
    for (std::size_t i = 0; i < entries.size(); ++i)
      wrap->addCell(cell(s, entries[i], common, cellWidth, primary, g, i));
    v->addWidget(wrap);
    wraps_.push_back(wrap);
    return card;
  }

  QWidget* cell(const TodoState& s,
                const TodoConfigData& e,
                bool common,
                int cellWidth,
                QColor primary,
                std::size_t g,
                std::size_t i) {
    LoadImage::Options o;
    o.url = tvText(e.showIcon);
    o.width = TodoEntryCell::kIconSide;
    o.height = TodoEntryCell::kIconSide;
    o.fit = BoxFit::contain;
    o.defaultImage = QStringLiteral("none");
    auto* icon = new LoadImage(o);
    icon->setObjectName(QStringLiteral("todoEntryIcon"));
    auto* c = new TodoEntryCell(cellWidth, icon, tvText(e.entranceName));
    c->setObjectName(QStringLiteral("todoEntry%1_%2").arg(g).arg(i));
    TodoMarker* marker = c->marker();
    if (s.isReorderable) {
      const bool present = std::any_of(s.commonOptionals.begin(), s.commonOptionals.end(),
                                       [&](const TodoConfigData& x) { return x.id == e.id; });
      if (common)
        marker->setMarker(TodoMarker::Kind::remove, {}, QColor(0xB0, 0xB0, 0xB0));
      else if (!present)
        marker->setMarker(TodoMarker::Kind::add, {}, primary);
    } else if (!tvText(e.redDotUrl).isEmpty()) {
      const QString text = ConversationWidget::badgeText(TodoPage::badgeCountOf(s, e));
      if (!text.isEmpty())
        marker->setMarker(TodoMarker::Kind::badge, text, QColor(0xF5, 0x3F, 0x3F));
    }
    // Its centre on the icon's upper right corner, inside the cell.
    const int iconRight = (cellWidth + TodoEntryCell::kIconSide) / 2;
    marker->move(std::min(cellWidth - marker->width(), iconRight - marker->width() / 2), 4);
    c->onTap = [this, e, common] { TodoPage::tapEntry(context(), e, common); };
    if (!s.isReorderable)
      c->onLongPress = [this] { TodoPage::enterEditMode(context()); };
    return c;
  }

  QScrollArea* area_ = nullptr;
  std::vector<QPointer<ReorderableWrap>> wraps_;
  std::string key_;
  int builtWidth_ = -1;
  bool pending_ = false;
};

}  // namespace

std::function<platform::pages::View<TodoState>*()> todoPageView() {
  return platform::pages::viewOf<TodoState, TodoView>();
}
