#include "page/today_todo_component/today_todo_component.h"

#include "page_pc/home_page_pc/status_bar/status_bar_component.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace {

class TodayTodoView : public platform::pages::View<TodayTodoState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("todayTodo"));
    setFixedHeight(36);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("background:#FFF4E5;color:#FF8A00"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    auto* icon = new QLabel(this);
    icon->setFixedSize(18, 15);
    const QPixmap tips(QStringLiteral(":/assets/images/todo_tips_icon.png"));
    if (!tips.isNull())
      icon->setPixmap(tips.scaled(18, 15, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setVisible(!tips.isNull());
    row->addWidget(icon);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("todayTodoText"));
    row->addWidget(text_, 1);
    row->addWidget(new QLabel(QStringLiteral("›"), this));
  }
  void render(const TodayTodoState& s) override {
    text_->setText(TodayTodoComponent::text(s.todayTodoCount));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (rect().contains(e->pos()))
      dispatch(StatusBarActionCreator::toTodoTab());
  }

 private:
  QLabel* text_ = nullptr;
};

}  // namespace

QString TodayTodoComponent::text(std::int64_t count) {
  return QStringLiteral("今日有") +
         (count >= 100 ? QStringLiteral("99+") : QString::number(count)) +
         QStringLiteral("项待办任务");
}

std::shared_ptr<platform::pages::Component<TodayTodoState>> TodayTodoComponent::create() {
  auto c = std::make_shared<platform::pages::Component<TodayTodoState>>();
  c->reducers.on(TodayTodoAction::action,
                 [](const TodayTodoState& s, const platform::pages::Action&) { return s.clone(); });
  c->view = platform::pages::viewOf<TodayTodoState, TodayTodoView>();
  return c;
}
