// The settings panel's screen: nine section titles on the left, the nine sections one below the
// other on the right, the selection and the scroll following each other.
#include "generated/l10n.h"
#include "page_pc/setting_component/setting_component.h"
#include "res/theme_manager.h"
#include "tools/vantle_device_info.h"
#include "widgets/common_checkbox.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using SvState = SettingComponentState;
using SvC = SettingComponent;

// A round check box and its label; a tap anywhere on the row hands on the other value.
class SvCheckRow : public QWidget {
 public:
  SvCheckRow(const QString& label, std::function<void(bool)> changed, QWidget* parent)
      : QWidget(parent), changed_(std::move(changed)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    box_ = new CommonCheckBox(
        false, [this](bool v) { changed_(v); }, this);
    row->addWidget(box_);
    label_ = new QLabel(label, this);
    row->addWidget(label_);
    row->addStretch();
    setCursor(Qt::PointingHandCursor);
  }
  void setValue(bool v) { box_->setValue(v); }
  bool value() const { return box_->value(); }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override { changed_(!box_->value()); }

 private:
  std::function<void(bool)> changed_;
  CommonCheckBox* box_ = nullptr;
  QLabel* label_ = nullptr;
};

// A hot-key button: its focus is the focus node's, and while it records, its raw keys go on.
class SvHotkeyButton : public QPushButton {
 public:
  SvHotkeyButton(std::shared_ptr<SettingFocusNode> node,
                 std::function<bool()> recording,
                 std::function<void(const SettingRawKey&)> raw,
                 QWidget* parent)
      : QPushButton(parent),
        node_(std::move(node)),
        recording_(std::move(recording)),
        raw_(std::move(raw)) {
    setFixedWidth(200);
    // A click does not take the focus by itself: the press toggles it below.
    setFocusPolicy(Qt::TabFocus);
    // Without an active window the widget takes no focus; the node's focus still follows.
    node_->onRequest = [this](bool focus) {
      if (focus) {
        setFocus(Qt::OtherFocusReason);
        if (!hasFocus())
          node_->changed(true);
      } else if (hasFocus()) {
        clearFocus();
      } else {
        node_->changed(false);
      }
    };
    connect(this, &QPushButton::clicked, this, [this] {
      if (node_->hasFocus())
        node_->unfocus();
      else
        node_->requestFocus();
    });
  }
  ~SvHotkeyButton() override { node_->onRequest = nullptr; }

 protected:
  void focusInEvent(QFocusEvent* e) override {
    QPushButton::focusInEvent(e);
    node_->changed(true);
  }
  void focusOutEvent(QFocusEvent* e) override {
    QPushButton::focusOutEvent(e);
    node_->changed(false);
  }
  void keyPressEvent(QKeyEvent* e) override { key(e, true); }
  void keyReleaseEvent(QKeyEvent* e) override { key(e, false); }

 private:
  void key(QKeyEvent* e, bool down) {
    if (!recording_()) {
      down ? QPushButton::keyPressEvent(e) : QPushButton::keyReleaseEvent(e);
      return;
    }
    if (e->isAutoRepeat())
      return;
    // The modifiers held after the event: a modifier key counts as pressed on its press and as
    // released on its release, whatever the platform folded into the event.
    Qt::KeyboardModifiers held = e->modifiers();
    Qt::KeyboardModifier own = Qt::NoModifier;
    switch (e->key()) {
      case Qt::Key_Control:
        own = Qt::ControlModifier;
        break;
      case Qt::Key_Shift:
        own = Qt::ShiftModifier;
        break;
      case Qt::Key_Alt:
        own = Qt::AltModifier;
        break;
      default:
        break;
    }
    if (own != Qt::NoModifier)
      held = down ? (held | own) : (held & ~own);
    raw_(SettingRawKey{down, e->key(), held});
    e->accept();
  }
  std::shared_ptr<SettingFocusNode> node_;
  std::function<bool()> recording_;
  std::function<void(const SettingRawKey&)> raw_;
};

// A number field: digits only, whatever is typed or pasted.
QLineEdit* svNumberField(const std::shared_ptr<SettingTextController>& c,
                         int width,
                         std::function<void()> edited,
                         QWidget* parent) {
  auto* f = new QLineEdit(parent);
  f->setFixedWidth(width);
  f->setInputMethodHints(Qt::ImhDigitsOnly);
  f->setText(c->text());
  c->onSet = [f](const QString& t) {
    if (f->text() != t)
      f->setText(t);
  };
  QObject::connect(f, &QLineEdit::textEdited, f, [f, c, edited](const QString& t) {
    const QString digits = SvC::digitsOnly(t);
    if (digits != t)
      f->setText(digits);
    c->edited(digits);
    edited();
  });
  return f;
}

class SettingView : public platform::pages::View<SvState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("settingComponent"));
    const SvState s = context().state();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("settingSections"));
    left->setFixedWidth(150);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    const S& t = S::current();
    const QString titles[SvC::kSections] = {
        t.pc_setting_message(),      t.pc_setting_hotkey(),  t.pc_setting_auto_reply(),
        t.pc_setting_conversation(), t.pc_setting_file(),    t.pc_setting_appearance(),
        t.pc_setting_other(),        t.pc_setting_version(), t.pc_setting_feedback()};
    for (int i = 0; i < SvC::kSections; ++i) {
      auto* entry = new QPushButton(titles[i], left);
      entry->setObjectName(QStringLiteral("settingSection%1").arg(i));
      entry->setFixedHeight(50);
      entry->setFlat(true);
      entry->setFocusPolicy(Qt::NoFocus);
      connect(entry, &QPushButton::clicked, this, [this, i] {
        context().state().scrollController->byTap = true;
        dispatch(SettingComponentActionCreator::updateSelIndexOnTap(i));
      });
      lv->addWidget(entry);
      entries_.push_back(entry);
    }
    lv->addStretch();
    row->addWidget(left);
    auto* vdiv = new QFrame(this);
    vdiv->setFrameShape(QFrame::VLine);
    vdiv->setFixedWidth(1);
    row->addWidget(vdiv);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("settingList"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll_);
    auto* cv = new QVBoxLayout(content);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    for (int i = 0; i < SvC::kSections; ++i) {
      if (i > 0) {
        auto* div = new QFrame(content);
        div->setFrameShape(QFrame::HLine);
        div->setFixedHeight(1);
        cv->addWidget(div);
      }
      auto* section = new QWidget(content);
      section->setObjectName(QStringLiteral("settingBody%1").arg(i));
      section->setFixedHeight(SvC::kSectionHeight);
      auto* sv = new QVBoxLayout(section);
      sv->setContentsMargins(20, 0, 20, 0);
      sv->setSpacing(4);
      auto* title = new QLabel(titles[i], section);
      title->setFixedHeight(35);
      QFont f = title->font();
      f.setPixelSize(16);
      title->setFont(f);
      sv->addWidget(title);
      fillSection(i, section, sv, s);
      sv->addStretch();
      cv->addWidget(section);
    }
    scroll_->setWidget(content);
    row->addWidget(scroll_, 1);

    const auto sc = s.scrollController;
    ended_ = new QTimer(this);
    ended_->setSingleShot(true);
    ended_->setInterval(120);
    connect(ended_, &QTimer::timeout, this, [this] { scrollEnded(); });
    QScrollBar* bar = scroll_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, sc](int v) {
      sc->moved(v);
      if (!anim_ || anim_->state() != QAbstractAnimation::Running)
        ended_->start();
    });
    anim_ = new QPropertyAnimation(bar, "value", this);
    connect(anim_, &QPropertyAnimation::finished, this, [this] { scrollEnded(); });
    sc->onAnimate = [this, bar](int offset, int ms) {
      anim_->stop();
      anim_->setDuration(ms);
      anim_->setEasingCurve(QEasingCurve::InOutQuad);
      anim_->setStartValue(bar->value());
      anim_->setEndValue(std::min(offset, bar->maximum()));
      anim_->start();
    };
  }

  void render(const SvState& s) override {
    const bool dark = ZVColors::isDark(this);
    const QColor primary = ZVColors::getPrimaryColor(dark);
    for (int i = 0; i < int(entries_.size()); ++i) {
      const bool on = i == s.selectedIndex;
      const QString bg = on ? (dark ? QStringLiteral("#3A3A3A") : QStringLiteral("#E6E6E6"))
                            : QStringLiteral("transparent");
      entries_[i]->setStyleSheet(
          QStringLiteral("QPushButton{text-align:left;padding-left:16px;border:none;"
                         "border-left:4px solid %1;background:%2;color:%3}")
              .arg(on ? primary.name() : QStringLiteral("transparent"), bg,
                   on ? primary.name()
                      : (dark ? QStringLiteral("#DDDDDD") : QStringLiteral("#333333"))));
    }
    tune_->setValue(s.newMessageWithTune);
    prompt_->setValue(s.newMessageWithPrompt);
    strongly_->setValue(s.showNewMessageStrongly);
    hotkeys_->setValue(s.enableHotkeys);
    const QString waiting = QStringLiteral("请输入新的快捷键");
    auto hotkeyText = [&](bool editing, const QString& shown) {
      return editing ? (s.tempHotkeys.isEmpty() ? waiting : s.tempHotkeys) : shown;
    };
    screenShot_->setText(hotkeyText(s.isScreenShotHotkeyEdit, s.screenShotHotkeys));
    showOrHide_->setText(hotkeyText(s.isShowOrHideHotkeyEdit, s.showOrHideHotkeys));
    for (QPushButton* b : {screenShot_, showOrHide_})
      b->setStyleSheet(b->hasFocus()
                           ? QStringLiteral("background:%1;color:#222222").arg(primary.name())
                           : QString());
    autoReply_->setValue(s.enableAutoReply);
    away_->setChecked(s.autoReplyMode == QLatin1String("0"));
    always_->setChecked(s.autoReplyMode == QLatin1String("1"));
    sendKey_->setCurrentIndex(s.sendMessageHotkey == 1 ? 1 : 0);
    showSend_->setValue(s.showSendButton);
    userDir_->setText(s.userDirectory.value_or(QString()));
    fileDir_->setText(s.fileDirectory.value_or(QString()));
    darkMode_->setValue(s.themeMode == ThemeMode::dark);
    chinese_->setValue(s.isLanguageChinese.value_or(true));
    english_->setValue(!s.isLanguageChinese.value_or(false));
    autoLogin_->setValue(s.autoLogin);
  }

 private:
  SvCheckRow* check(const QString& label, void (*handler)(const SettingCtx&, bool), QWidget* p) {
    return new SvCheckRow(
        label, [this, handler](bool v) { handler(context(), v); }, p);
  }

  QHBoxLayout* line(QVBoxLayout* into) {
    auto* l = new QHBoxLayout();
    l->setSpacing(8);
    into->addLayout(l);
    return l;
  }

  void fillSection(int i, QWidget* p, QVBoxLayout* v, const SvState& s) {
    const S& t = S::current();
    switch (i) {
      case 0: {
        QHBoxLayout* l = line(v);
        tune_ = check(t.pc_new_messages_with_tune(), &SvC::changeTune, p);
        l->addWidget(tune_);
        auto* change = new QPushButton(t.pc_change_the_tune(), p);
        change->setObjectName(QStringLiteral("settingChangeTune"));
        connect(change, &QPushButton::clicked, this,
                [this] { dispatch(SettingComponentActionCreator::selectTuneFile()); });
        l->addWidget(change);
        l->addStretch();
        prompt_ = check(t.pc_show_new_messages_prompt(), &SvC::changePrompt, p);
        v->addWidget(prompt_);
        strongly_ = check(t.pc_show_new_messages_strongly(), &SvC::changeStrongly, p);
        v->addWidget(strongly_);
        break;
      }
      case 1: {
        hotkeys_ = check(t.pc_enable_hotkeys(), &SvC::changeEnableHotkeys, p);
        v->addWidget(hotkeys_);
        auto raw = [this](const SettingRawKey& k) {
          dispatch(SettingComponentActionCreator::handleRawKeyListener(k));
        };
        QHBoxLayout* a = line(v);
        a->addWidget(new QLabel(t.pc_screen_capture(), p));
        screenShot_ = new SvHotkeyButton(
            s.screenShotFocusNode, [this] { return context().state().isScreenShotHotkeyEdit; }, raw,
            p);
        screenShot_->setObjectName(QStringLiteral("settingScreenShotHotkey"));
        a->addWidget(screenShot_);
        a->addStretch();
        QHBoxLayout* b = line(v);
        b->addWidget(new QLabel(t.pc_back_to_front(), p));
        showOrHide_ = new SvHotkeyButton(
            s.showOrHideFocusNode, [this] { return context().state().isShowOrHideHotkeyEdit; }, raw,
            p);
        showOrHide_->setObjectName(QStringLiteral("settingShowOrHideHotkey"));
        b->addWidget(showOrHide_);
        b->addStretch();
        break;
      }
      case 2: {
        autoReply_ = check(t.pc_enable_auto_reply(), &SvC::changeEnableAutoReply, p);
        autoReply_->setObjectName(QStringLiteral("settingEnableAutoReply"));
        v->addWidget(autoReply_);
        QHBoxLayout* hours = line(v);
        hours->addWidget(new QLabel(t.pc_auto_reply_from(), p));
        auto* from = svNumberField(
            s.autoReplyFromController, 40, [this] { SvC::editFromHour(context()); }, p);
        from->setObjectName(QStringLiteral("settingAutoReplyFrom"));
        hours->addWidget(from);
        hours->addWidget(new QLabel(t.pc_auto_reply_to(), p));
        auto* to = svNumberField(
            s.autoReplyToController, 40, [this] { SvC::editToHour(context()); }, p);
        to->setObjectName(QStringLiteral("settingAutoReplyTo"));
        hours->addWidget(to);
        hours->addStretch();
        auto* group = new QButtonGroup(p);
        QHBoxLayout* awayLine = line(v);
        away_ = new QRadioButton(t.pc_leave_your_computer_beyond(), p);
        away_->setObjectName(QStringLiteral("settingModeAway"));
        group->addButton(away_);
        awayLine->addWidget(away_);
        auto* minutes = svNumberField(
            s.leaveMinutesController, 60, [this] { SvC::editMinutes(context()); }, p);
        minutes->setObjectName(QStringLiteral("settingLeaveMinutes"));
        awayLine->addWidget(minutes);
        awayLine->addWidget(new QLabel(t.minute(), p));
        awayLine->addStretch();
        always_ = new QRadioButton(t.pc_always_auto_reply(), p);
        always_->setObjectName(QStringLiteral("settingModeAlways"));
        group->addButton(always_);
        v->addWidget(always_);
        connect(away_, &QRadioButton::clicked, this,
                [this] { SvC::changeAutoReplyMode(context(), QStringLiteral("0")); });
        connect(always_, &QRadioButton::clicked, this,
                [this] { SvC::changeAutoReplyMode(context(), QStringLiteral("1")); });
        auto* message = new QPlainTextEdit(p);
        message->setObjectName(QStringLiteral("settingLeaveMessage"));
        message->setFixedWidth(300);
        message->setFixedHeight(3 * message->fontMetrics().lineSpacing() + 12);
        message->setPlaceholderText(t.pc_auto_reply_hint());
        const auto mc = s.leaveMessageController;
        message->setPlainText(mc->text());
        mc->onSet = [message](const QString& text) {
          if (message->toPlainText() != text)
            message->setPlainText(text);
        };
        connect(message, &QPlainTextEdit::textChanged, this, [this, message, mc] {
          if (mc->text() == message->toPlainText())
            return;
          mc->edited(message->toPlainText());
          SvC::editLeaveMessage(context());
        });
        v->addWidget(message);
        break;
      }
      case 3: {
        QHBoxLayout* l = line(v);
        l->addWidget(new QLabel(t.pc_send_message_hotkey(), p));
        sendKey_ = new QComboBox(p);
        sendKey_->setObjectName(QStringLiteral("settingSendKey"));
        // The settings' Command key is Ctrl on this desktop: Command+Return is Ctrl+Return.
        sendKey_->addItems({QStringLiteral("Return"), QStringLiteral("Ctrl+Return")});
        sendKey_->setFocusPolicy(Qt::NoFocus);
        connect(sendKey_, QOverload<int>::of(&QComboBox::activated), this,
                [this](int index) { SvC::changeSendKey(context(), index < 0 ? 0 : index); });
        l->addWidget(sendKey_);
        l->addStretch();
        showSend_ = check(t.pc_show_send(), &SvC::changeShowSendButton, p);
        v->addWidget(showSend_);
        break;
      }
      case 4: {
        auto box = [p](QVBoxLayout* into) {
          auto* b = new QLabel(p);
          b->setFrameShape(QFrame::Box);
          b->setStyleSheet(QStringLiteral("color:#9E9E9E;padding:4px"));
          into->addWidget(b);
          return b;
        };
        v->addWidget(new QLabel(t.pc_user_directory(), p));
        userDir_ = box(v);
        userDir_->setObjectName(QStringLiteral("settingUserDirectory"));
        QHBoxLayout* u = line(v);
        auto* openUser = new QPushButton(QStringLiteral("打开文件夹"), p);
        openUser->setObjectName(QStringLiteral("settingOpenUserDirectory"));
        connect(openUser, &QPushButton::clicked, this,
                [this] { SvC::openDirectory(context().state().userDirectory, true); });
        u->addWidget(openUser);
        u->addStretch();
        v->addWidget(new QLabel(t.pc_file_directory(), p));
        fileDir_ = box(v);
        fileDir_->setObjectName(QStringLiteral("settingFileDirectory"));
        QHBoxLayout* d = line(v);
        auto* change = new QPushButton(QStringLiteral("变更文件夹"), p);
        change->setObjectName(QStringLiteral("settingChangeFileDirectory"));
        connect(change, &QPushButton::clicked, this,
                [this] { SvC::changeFileDirectory(context(), this); });
        d->addWidget(change);
        auto* openFile = new QPushButton(QStringLiteral("打开文件夹"), p);
        openFile->setObjectName(QStringLiteral("settingOpenFileDirectory"));
        connect(openFile, &QPushButton::clicked, this,
                [this] { SvC::openDirectory(context().state().fileDirectory, false); });
        d->addWidget(openFile);
        d->addStretch();
        break;
      }
      case 5: {
        darkMode_ = check(t.pc_dark_mode(), &SvC::changeDarkMode, p);
        v->addWidget(darkMode_);
        v->addWidget(new QLabel(t.pc_language(), p));
        chinese_ = new SvCheckRow(
            t.language_cn(), [this](bool) { SvC::chooseLanguage(context(), true); }, p);
        chinese_->setObjectName(QStringLiteral("settingChinese"));
        v->addWidget(chinese_);
        english_ = new SvCheckRow(
            t.language_en(), [this](bool) { SvC::chooseLanguage(context(), false); }, p);
        english_->setObjectName(QStringLiteral("settingEnglish"));
        v->addWidget(english_);
        break;
      }
      case 6:
        autoLogin_ = check(t.pc_auto_login(), &SvC::changeAutoLogin, p);
        autoLogin_->setObjectName(QStringLiteral("settingAutoLogin"));
        v->addWidget(autoLogin_);
        break;
      case 7: {
        v->addWidget(new QLabel(t.pc_current_version(), p));
        const VantleDeviceInfo& device = VantleDeviceInfo::instance();
        auto* version = new QLabel(
            device.version + QStringLiteral(" (") + device.buildVersion + QStringLiteral(")"), p);
        version->setObjectName(QStringLiteral("settingVersion"));
        version->setStyleSheet(QStringLiteral("color:#9E9E9E"));
        v->addWidget(version);
        v->addWidget(new QLabel(t.pc_directory_maintenance(), p));
        QHBoxLayout* l = line(v);
        auto* cache = new QPushButton(t.pc_clear_cache(), p);
        cache->setObjectName(QStringLiteral("settingClearCache"));
        connect(cache, &QPushButton::clicked, this, [this] { SvC::clearCache(context()); });
        l->addWidget(cache);
        auto* logs = new QPushButton(t.pc_clear_logs(), p);
        logs->setObjectName(QStringLiteral("settingClearLogs"));
        connect(logs, &QPushButton::clicked, this, [this] { SvC::clearLogs(context()); });
        l->addWidget(logs);
        l->addStretch();
        break;
      }
      case 8: {
        auto* feedback = new QPlainTextEdit(p);
        feedback->setObjectName(QStringLiteral("settingFeedback"));
        feedback->setFixedWidth(400);
        feedback->setFixedHeight(5 * feedback->fontMetrics().lineSpacing() + 12);
        feedback->setPlaceholderText(t.pc_feedback_hint());
        const auto fc = s.feedbackController;
        feedback->setPlainText(fc->text());
        // The controller outlives the box: a send that ends after the panel went finds none.
        fc->onSet = [box = QPointer<QPlainTextEdit>(feedback)](const QString& text) {
          if (box && box->toPlainText() != text)
            box->setPlainText(text);
        };
        connect(feedback, &QPlainTextEdit::textChanged, this,
                [feedback, fc] { fc->edited(feedback->toPlainText()); });
        v->addWidget(feedback);
        QHBoxLayout* l = line(v);
        l->addSpacing(400 - 80);
        auto* commit = new QPushButton(t.pc_feedback_commit(), p);
        commit->setObjectName(QStringLiteral("settingFeedbackCommit"));
        commit->setFixedWidth(80);
        connect(commit, &QPushButton::clicked, this, [this] { SvC::commitFeedback(context()); });
        l->addWidget(commit);
        l->addStretch();
        break;
      }
      default:
        break;
    }
  }

  // A scroll has ended: the selection follows it unless a tap started it.
  void scrollEnded() {
    SvState s = context().state();
    const int k = SvC::sectionAt(scroll_->verticalScrollBar()->value());
    if (k == s.selectedIndex)
      return;
    if (!s.scrollController->byTap)
      dispatch(SettingComponentActionCreator::updateSelectedIndex(k));
    s.scrollController->byTap = false;
  }

  std::vector<QPushButton*> entries_;
  QScrollArea* scroll_ = nullptr;
  QTimer* ended_ = nullptr;
  QPropertyAnimation* anim_ = nullptr;
  SvCheckRow *tune_ = nullptr, *prompt_ = nullptr, *strongly_ = nullptr, *hotkeys_ = nullptr,
             *autoReply_ = nullptr, *showSend_ = nullptr, *darkMode_ = nullptr, *chinese_ = nullptr,
             *english_ = nullptr, *autoLogin_ = nullptr;
  QPushButton *screenShot_ = nullptr, *showOrHide_ = nullptr;
  QRadioButton *away_ = nullptr, *always_ = nullptr;
  QComboBox* sendKey_ = nullptr;
  QLabel *userDir_ = nullptr, *fileDir_ = nullptr;
};

}  // namespace

std::function<platform::pages::View<SettingComponentState>*()> settingComponentView() {
  return platform::pages::viewOf<SettingComponentState, SettingView>();
}
