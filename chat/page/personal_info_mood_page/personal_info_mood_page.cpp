#include "page/personal_info_mood_page/personal_info_mood_page.h"

#include "manager/im_http_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/user_profile/user_profile.h"
#include "models/zorvi_base_info.h"
#include "page/account_common/account_page_support.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "views/common_appbar.h"

#include "generated/l10n.h"

#include "platform/async/spawn.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using MdState = PersonalInfoMoodState;
using MdCtx = platform::pages::Context<MdState>;

namespace {

QString mdText(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

QCoro::Task<void> mdShowMoodOptional(const Action&, MdCtx ctx) {
  std::vector<PersonalMood> list;
  try {
    auto request = ImHttpManager::getMoodOptional();
    list = co_await std::move(request);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("quick signatures not read: ") + QString::fromUtf8(e.what()));
  }
  ctx.dispatch(PersonalInfoMoodActionCreator::setMoodOptionalEnum(std::move(list)));
}

QCoro::Task<void> mdSave(MdCtx ctx) {
  const QString mood = ctx.state().mood;
  QPointer<QWidget> view = ctx.widget();
  ToastUtils::show(mood);
  std::vector<UserProfile> profiles;
  try {
    auto request = ImHttpManager::saveMood(mood);
    profiles = co_await std::move(request);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("signature not saved: ") + QString::fromUtf8(e.what()));
  }
  if (profiles.empty())
    co_return;
  auto reload = ImUsercardManager::instance().getUserInfoByUserId(
      ZorviBaseInfo::_instance().getFullJid(), true);
  const CardInfo card = co_await std::move(reload);
  EventBus::instance().commit(QStringLiteral("REFRESH_PERSONAL_INFO"), card);
  if (view)
    account_ui::closeRoute(view);
}

// The field: six lines tall, the rest scrolls inside it.
class MdField : public QPlainTextEdit {
 public:
  explicit MdField(QWidget* parent) : QPlainTextEdit(parent) {
    setPlaceholderText(QStringLiteral("请输入"));
    setFrameShape(QFrame::NoFrame);
    const int line = fontMetrics().lineSpacing();
    setFixedHeight(line * 6 + static_cast<int>(document()->documentMargin() * 2) + 4);
  }
};

class MdView : public platform::pages::View<MdState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("personalInfoMoodPage"));
    const S& t = S::current();
    const MdState s = context().state();
    auto* save = new QPushButton(t.common_save());
    save->setObjectName(QStringLiteral("moodSave"));
    save->setCursor(Qt::PointingHandCursor);
    save->setStyleSheet(QStringLiteral("QPushButton{border:none;font-size:15px;color:#333333}"));
    connect(save, &QPushButton::clicked, this,
            [this] { platform::async::spawn(mdSave(context())); });
    CommonAppBarOptions bar;
    bar.actions = {save};
    QVBoxLayout* column = account_ui::scaffold(this, t.personality_signature_settings(),
                                               QColor::fromRgba(account_ui::kPageGrey), &bar);
    column->setContentsMargins(15, 15, 15, 15);
    QWidget* body = column->parentWidget();
    auto* box = new QWidget(body);
    box->setObjectName(QStringLiteral("moodBox"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("#moodBox{background:white;border-radius:10px}"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    field_ = new MdField(box);
    field_->setObjectName(QStringLiteral("moodField"));
    field_->setPlainText(s.moodCtrl->text());
    boxLayout->addWidget(field_);
    column->addWidget(box);
    const AccountTextControllerPtr ctrl = s.moodCtrl;
    QPointer<QPlainTextEdit> guard(field_);
    ctrl->onSet = [guard](const QString& text, int cursor) {
      if (!guard)
        return;
      guard->setPlainText(text);
      QTextCursor c = guard->textCursor();
      c.setPosition(std::min<int>(cursor, text.size()));
      guard->setTextCursor(c);
    };
    connect(field_, &QPlainTextEdit::textChanged, this, [this, ctrl] {
      const QString text = field_->toPlainText();
      if (text == ctrl->text())
        return;
      ctrl->edited(text, field_->textCursor().position());
      dispatch(PersonalInfoMoodActionCreator::updateMoodCtrl(text));
    });
    auto* clearRow = new QHBoxLayout();
    clearRow->addStretch(1);
    clear_ = new QPushButton(QStringLiteral("清空"), body);
    clear_->setObjectName(QStringLiteral("moodClear"));
    clear_->setCursor(Qt::PointingHandCursor);
    clear_->setFixedHeight(28);
    clear_->setStyleSheet(QStringLiteral("QPushButton{border:none;color:#666666}"));
    connect(clear_, &QPushButton::clicked, this,
            [this] { dispatch(PersonalInfoMoodActionCreator::clearMoodCtrl()); });
    clearRow->addWidget(clear_);
    spacer_ = account_ui::band(20, body);
    clearRow->addWidget(spacer_);
    column->addLayout(clearRow);
    heading_ = new QLabel(QStringLiteral("选择快捷签名"), body);
    heading_->setObjectName(QStringLiteral("moodHeading"));
    heading_->setStyleSheet(QStringLiteral("color:#333333;font-size:15px;padding:6px 0"));
    column->addWidget(heading_);
    grid_ = new QWidget(body);
    grid_->setObjectName(QStringLiteral("moodGrid"));
    grid_->setFixedHeight(260);
    auto* gl = new QGridLayout(grid_);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->setSpacing(10);
    column->addWidget(grid_);
    column->addStretch(1);
  }

  void render(const MdState& s) override {
    clear_->setVisible(!s.mood.isEmpty());
    spacer_->setVisible(s.mood.isEmpty());
    heading_->setVisible(!s.moodOptionalEnum.empty());
    if (shown_ == s.moodOptionalEnum.size())
      return;
    shown_ = s.moodOptionalEnum.size();
    auto* gl = static_cast<QGridLayout*>(grid_->layout());
    while (QLayoutItem* item = gl->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    const int cellWidth = 100;
    int index = 0;
    for (const PersonalMood& m : s.moodOptionalEnum) {
      auto* cell = new QPushButton(grid_);
      cell->setObjectName(QStringLiteral("moodOption"));
      cell->setFixedSize(cellWidth, static_cast<int>(cellWidth / 1.1));
      cell->setCursor(Qt::PointingHandCursor);
      cell->setStyleSheet(
          QStringLiteral("QPushButton{background:white;border:none;border-radius:6px}"));
      auto* l = new QVBoxLayout(cell);
      auto* icon = new QLabel(mdText(m.icon), cell);
      icon->setAlignment(Qt::AlignCenter);
      icon->setStyleSheet(QStringLiteral("font-size:30px"));
      auto* words = new QLabel(mdText(m.text), cell);
      words->setAlignment(Qt::AlignCenter);
      words->setStyleSheet(QStringLiteral("font-size:12px;color:#999999"));
      for (QLabel* part : {icon, words}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(part);
      }
      const QString add = PersonalInfoMoodPage::optionalText(m);
      connect(cell, &QPushButton::clicked, this,
              [this, add] { dispatch(PersonalInfoMoodActionCreator::setMoodOptional(add)); });
      // Rows below the box's fixed height are cut off.
      gl->addWidget(cell, index / 3, index % 3);
      ++index;
    }
  }

 private:
  MdField* field_ = nullptr;
  QPushButton* clear_ = nullptr;
  QWidget* spacer_ = nullptr;
  QLabel* heading_ = nullptr;
  QWidget* grid_ = nullptr;
  std::size_t shown_ = 0;
};

}  // namespace

Action PersonalInfoMoodActionCreator::action() {
  return makeAction(PersonalInfoMoodAction::action);
}
Action PersonalInfoMoodActionCreator::clearMoodCtrl() {
  return makeAction(PersonalInfoMoodAction::clearMoodCtrl);
}
Action PersonalInfoMoodActionCreator::setMoodOptional(const QString& text) {
  return makeAction(PersonalInfoMoodAction::setMoodOptional, text);
}
Action PersonalInfoMoodActionCreator::setMoodOptionalEnum(std::vector<PersonalMood> list) {
  return makeAction(PersonalInfoMoodAction::setMoodOptionalEnum, std::move(list));
}
Action PersonalInfoMoodActionCreator::updateMoodCtrl(const QString& text) {
  return makeAction(PersonalInfoMoodAction::updateMoodCtrl, text);
}

QString PersonalInfoMoodPage::optionalText(const PersonalMood& mood) {
  return mdText(mood.icon) + mdText(mood.text);
}

std::shared_ptr<platform::pages::Page<MdState>> PersonalInfoMoodPage::create() {
  auto page = std::make_shared<platform::pages::Page<MdState>>();
  page->initState = [](const QVariantMap& args) {
    MdState s;
    const QVariant mood = args.value(QStringLiteral("mood"));
    s.mood = mood.isNull() ? QString() : mood.toString();
    s.moodCtrl = newTextController(s.mood);
    return s;
  };
  page->reducers
      .on(PersonalInfoMoodAction::action, [](const MdState& s, const Action&) { return s.clone(); })
      .on(PersonalInfoMoodAction::updateMoodCtrl,
          [](const MdState& s, const Action& a) {
            MdState n = s.clone();
            n.mood = a.as<QString>();
            return n;
          })
      .on(PersonalInfoMoodAction::setMoodOptional,
          [](const MdState& s, const Action& a) {
            MdState n = s.clone();
            const QString text = s.moodCtrl->text() + a.as<QString>();
            n.mood = text;
            n.moodCtrl->setText(text);
            return n;
          })
      .on(PersonalInfoMoodAction::setMoodOptionalEnum,
          [](const MdState& s, const Action& a) {
            MdState n = s.clone();
            n.moodOptionalEnum = a.as<std::vector<PersonalMood>>();
            return n;
          })
      .on(PersonalInfoMoodAction::clearMoodCtrl, [](const MdState& s, const Action&) {
        MdState n = s.clone();
        n.mood.clear();
        n.moodCtrl->setText(QString());
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, mdShowMoodOptional)
      .on(PersonalInfoMoodAction::action, [](const Action&, const MdCtx&) {});
  page->view = platform::pages::viewOf<MdState, MdView>();
  return page;
}

void registerPersonalInfoMoodPage() {
  RouteConfig::attach(QString::fromLatin1(PersonalInfoMoodPage::kRoute),
                      PersonalInfoMoodPage::create());
}
