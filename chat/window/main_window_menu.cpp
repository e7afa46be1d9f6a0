#include "window/main_window_menu.h"

#include "generated/l10n.h"
#include "main/app_navigator.h"
#include "main/my_app.h"
#include "manager/common_bridge_manager.h"
#include "manager/im_file_net_manager.h"
#include "manager/login_complete_manager.h"
#include "manager/pc_screen_capture_manager.h"
#include "manager/update_manager.h"
#include "tools/exit_manager.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "widgets/painted_icons.h"
#include "window/main_window_controller.h"

#include "platform/async/spawn.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWidget>

#include <utility>
#include <vector>

namespace main_window_menu {

QString castEnterpriseCode() {
  const std::optional<QString> code =
      StorageUtil::_ins().getString(QStringLiteral("cast_enterprise_code"), true);
  return code && !code->isEmpty() ? *code : QStringLiteral("547392");
}

QCoro::Task<void> mwmenuCaptureTask(QPointer<QWidget> window) {
  auto capture = PCScreenCaptureManager::instance().capture(window.data());
  co_await std::move(capture);
}

void mwmenuCapture(QWidget* window) {
  platform::async::spawn(mwmenuCaptureTask(QPointer<QWidget>(window)));
}

namespace {

// The casting dialog's measures: its padding, the cancel mark, the text block and its corners.
constexpr int kCastingMargin = 20;
constexpr int kCastingCancelIcon = 16;
constexpr int kCastingTextWidth = 300;
constexpr int kCastingRadius = 10;

// A window of its own keeps square corners whatever its style sheet says: its
// mask cuts them round.
class CastingCorners : public QObject {
 public:
  explicit CastingCorners(QWidget* dialog) : QObject(dialog) { dialog->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      auto* dialog = static_cast<QWidget*>(watched);
      QPainterPath round;
      round.addRoundedRect(QRectF(dialog->rect()), kCastingRadius, kCastingRadius);
      dialog->setMask(QRegion(round.toFillPolygon().toPolygon()));
    }
    return false;
  }
};

}  // namespace

void showCastingDialog(QWidget* parent) {
  const QString code = castEnterpriseCode();
  QApplication::clipboard()->setText(code);
  auto* dialog = new QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint);
  dialog->setObjectName(QStringLiteral("castingDialog"));
  // Named for the task bar as its header names it, not after the client.
  dialog->setWindowTitle(QStringLiteral("即将启动Varnisk云投屏"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->setStyleSheet(
      QStringLiteral("#castingDialog { background: white; border-radius: 10px; }"));
  new CastingCorners(dialog);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(kCastingMargin, kCastingMargin, kCastingMargin, kCastingMargin);
  column->setSpacing(12);
  // The header: the toolkit's red cancel mark at the left, the title centred
  // over the whole dialog (a space as wide as the mark balances it).
  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  auto* cancel = new QPushButton;
  cancel->setObjectName(QStringLiteral("castingCancel"));
  cancel->setAccessibleName(S::current().common_cancel());
  cancel->setCursor(Qt::PointingHandCursor);
  cancel->setFlat(true);
  cancel->setIcon(painted_icons::cancel());
  cancel->setIconSize(QSize(kCastingCancelIcon, kCastingCancelIcon));
  cancel->setFixedSize(kCastingCancelIcon, kCastingCancelIcon);
  cancel->setStyleSheet(QStringLiteral("border: none; padding: 0;"));
  top->addWidget(cancel, 0, Qt::AlignVCenter);
  auto* title = new QLabel(QStringLiteral("即将启动Varnisk云投屏"));
  QFont f = title->font();
  f.setPointSize(16);
  title->setFont(f);
  title->setAlignment(Qt::AlignCenter);
  top->addWidget(title, 1);
  top->addSpacing(kCastingCancelIcon);
  column->addLayout(top);
  // The three lines in their 300-wide block, each centred under the title.
  auto* text = new QLabel(QStringLiteral("点 '确定' 以后启动Varnisk云投屏\n企业码为 '") + code +
                          QStringLiteral("'，已经复制\n投屏码显示在会议室屏保上"));
  text->setObjectName(QStringLiteral("castingText"));
  text->setFixedWidth(kCastingTextWidth);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  column->addWidget(text, 0, Qt::AlignHCenter);
  auto* ok = new QPushButton(S::current().common_ok());
  ok->setObjectName(QStringLiteral("castingOk"));
  ok->setStyleSheet(
      QStringLiteral("background: white; border: 1px solid #3d8bfd; padding: 4px 24px;"));
  column->addWidget(ok, 0, Qt::AlignHCenter);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(0); });
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, text, code] {
    platform::async::spawn(
        [](QPointer<QDialog> d, QPointer<QLabel> t, QString c) -> QCoro::Task<void> {
          const bool started = co_await CommonBridgeManager::openmivro();
          if (!d)
            co_return;
          if (started) {
            d->done(1);
          } else if (t) {
            // The program is not installed here: say so instead of closing on nothing.
            t->setText(QStringLiteral("没有找到Varnisk云投屏程序，无法启动\n企业码为 '") + c +
                       QStringLiteral("'，已经复制"));
          }
        }(QPointer<QDialog>(dialog), QPointer<QLabel>(text), code));
  });
  dialog->open();
}

namespace {

// The menu bar's texts in the interface language (the language setting takes
// effect with the next start, as every text of the client does).
struct MwmenuText {
  const char* key;
  const char* zh;
  const char* en;
};

const MwmenuText kMwmenuTexts[] = {
    {"app", "Zorvi", "Zorvi"},
    {"hide", "隐藏", "Hide"},
    {"update", "检查更新", "Check for Updates"},
    {"quit", "退出", "Quit"},
    {"edit", "编辑", "Edit"},
    {"copy", "复制", "Copy"},
    {"paste", "粘贴", "Paste"},
    {"cut", "剪切", "Cut"},
    {"selectAll", "全选", "Select all"},
    {"window", "窗口", "Window"},
    {"minimize", "最小化", "Minimize"},
    {"maximize", "最大化", "Maximize"},
    {"tools", "工具", "Tools"},
    {"capture", "截图", "Screenshot"},
    {"cast", "投屏", "Cast Screen"},
    {"multipleOpen", "多开", "Open Another Client"},
    {"sendLog", "反馈日志", "Send Logs"},
    {"system", "系统", "System"},
    {"settings", "系统设置", "Settings"},
    {"about", "关于", "About"},
};

QString mwmenuText(const char* key) {
  const bool chinese = MyApp::locale().languageCode == QLatin1String("zh");
  for (const MwmenuText& t : kMwmenuTexts)
    if (qstrcmp(t.key, key) == 0)
      return QString::fromUtf8(chinese ? t.zh : t.en);
  return QString::fromLatin1(key);
}

QMenu* mwmenuAdd(QMenuBar* bar, const char* key) {
  QMenu* menu = bar->addMenu(mwmenuText(key));
  menu->setObjectName(QStringLiteral("menu_") + QString::fromLatin1(key));
  return menu;
}

QAction* mwmenuEntry(QMenu* menu, const char* key) {
  QAction* a = menu->addAction(mwmenuText(key));
  a->setObjectName(QStringLiteral("menu_") + QString::fromLatin1(key));
  return a;
}

const QKeySequence::StandardKey kEditKeys[] = {QKeySequence::Copy, QKeySequence::Paste,
                                               QKeySequence::Cut, QKeySequence::SelectAll};

void runEdit(EditKind kind) {
  QWidget* target = QApplication::focusWidget();
  if (!target)
    return;
  const QList<QKeySequence> keys = QKeySequence::keyBindings(kEditKeys[int(kind)]);
  if (keys.isEmpty())
    return;
  const QKeyCombination combo = keys.front()[0];
  QKeyEvent press(QEvent::KeyPress, combo.key(), combo.keyboardModifiers());
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, combo.key(), combo.keyboardModifiers());
  QApplication::sendEvent(target, &release);
}

}  // namespace

bool editAvailable(EditKind kind, const QWidget* focus, bool webViewFocused) {
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  const bool pasteable = clip && (clip->hasText() || clip->hasImage() || clip->hasUrls());
  bool readOnly = true;
  bool selected = false;
  bool text = false;
  if (const auto* line = qobject_cast<const QLineEdit*>(focus)) {
    readOnly = line->isReadOnly();
    // A password field gives its text to no one.
    selected = line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
    text = !line->text().isEmpty();
  } else if (const auto* rich = qobject_cast<const QTextEdit*>(focus)) {
    readOnly = rich->isReadOnly();
    selected = rich->textCursor().hasSelection();
    text = !rich->document()->isEmpty();
  } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) {
    readOnly = plain->isReadOnly();
    selected = plain->textCursor().hasSelection();
    text = !plain->document()->isEmpty();
  } else {
    // A native web view tells only that it has the focus, not what it holds.
    return webViewFocused;
  }
  switch (kind) {
    case EditKind::copy:
      return selected;
    case EditKind::cut:
      return selected && !readOnly;
    case EditKind::paste:
      return !readOnly && pasteable;
    case EditKind::selectAll:
      return text;
  }
  return false;
}

QMenuBar* build(MainWindowController& controller, QWidget* window, bool editEntries) {
  auto* bar = new QMenuBar(window);
  bar->setObjectName(QStringLiteral("mainWindowMenu"));
  QMenu* app = mwmenuAdd(bar, "app");
  QObject::connect(mwmenuEntry(app, "hide"), &QAction::triggered, window,
                   [window] { window->showMinimized(); });
  app->addSeparator();
  QObject::connect(mwmenuEntry(app, "update"), &QAction::triggered, window,
                   [] { platform::async::spawn(UpdateManager::instance().checkUpdate(true)); });
  app->addSeparator();
  // The window ignores close requests, so a quit that asks the windows to
  // close first would never end: the client's own shutdown closes the store
  // and ends the process, and the hub's windows end with it.
  QAction* quit = mwmenuEntry(app, "quit");
  QObject::connect(quit, &QAction::triggered, window, [] { ExitManager::exitApp(); });

  // The entries follow the widget with the keyboard focus, as a desktop edit
  // menu does: each hands the widget its own key, so an editor's paste runs its
  // own paste (pictures from the clipboard included) and a web view gets it too.
  QMenu* edit = mwmenuAdd(bar, "edit");
  struct Edit {
    const char* key;
    EditKind kind;
  };
  const Edit edits[] = {{"copy", EditKind::copy},
                        {"paste", EditKind::paste},
                        {"cut", EditKind::cut},
                        {"selectAll", EditKind::selectAll}};
  std::vector<std::pair<QAction*, EditKind>> entries;
  for (const Edit& e : edits) {
    QAction* a = mwmenuEntry(edit, e.key);
    const EditKind kind = e.kind;
    QObject::connect(a, &QAction::triggered, window, [kind] { runEdit(kind); });
    entries.emplace_back(a, kind);
  }
  const auto follow = [entries, editEntries] {
    for (const auto& [a, kind] : entries)
      a->setEnabled(editAvailable(kind, QApplication::focusWidget(), editEntries));
  };
  follow();
  QObject::connect(edit, &QMenu::aboutToShow, edit, follow);

  QMenu* windowMenu = mwmenuAdd(bar, "window");
  QObject::connect(mwmenuEntry(windowMenu, "minimize"), &QAction::triggered, window,
                   [window] { window->showMinimized(); });
  QObject::connect(mwmenuEntry(windowMenu, "maximize"), &QAction::triggered, window, [window] {
    window->isMaximized() ? window->showNormal() : window->showMaximized();
  });

  QMenu* tools = mwmenuAdd(bar, "tools");
  QObject::connect(mwmenuEntry(tools, "capture"), &QAction::triggered, window,
                   [window] { mwmenuCapture(window); });
  QObject::connect(mwmenuEntry(tools, "cast"), &QAction::triggered, window,
                   [window] { showCastingDialog(window); });
  QObject::connect(mwmenuEntry(tools, "multipleOpen"), &QAction::triggered, window,
                   [] { CommonBridgeManager::multipleOpen(); });
  QObject::connect(mwmenuEntry(tools, "sendLog"), &QAction::triggered, window,
                   [] { platform::async::spawn(FileNetManager::sendLogFile()); });

  QMenu* system = mwmenuAdd(bar, "system");
  QAction* settings = mwmenuEntry(system, "settings");
  settings->setObjectName(QStringLiteral("menuSystemSettings"));
  // Only a signed-in window has settings to show.
  QObject::connect(system, &QMenu::aboutToShow, settings,
                   [settings] { settings->setEnabled(LoginCompleteManager::loginCompleted()); });
  settings->setEnabled(LoginCompleteManager::loginCompleted());
  QObject::connect(settings, &QAction::triggered, window, [] {
    EventBus::instance().commit(QStringLiteral("PC_OPEN_SYSTEM_SETTING"), QVariantMap());
  });
  QAction* about = mwmenuEntry(system, "about");
  about->setObjectName(QStringLiteral("menuAbout"));
  QObject::connect(about, &QAction::triggered, window,
                   [&controller] { platform::async::spawn(controller.showAboutWindow()); });
  return bar;
}

}  // namespace main_window_menu
