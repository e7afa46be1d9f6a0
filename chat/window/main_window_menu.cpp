#include "window/main_window_menu.h"

#include "generated/l10n.h"
#include "main/app_navigator.h"
#include "manager/common_bridge_manager.h"
#include "manager/im_file_net_manager.h"
#include "manager/login_complete_manager.h"
#include "manager/pc_screen_capture_manager.h"
#include "manager/update_manager.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "window/main_window_controller.h"

#include "platform/async/spawn.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWidget>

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

void showCastingDialog(QWidget* parent) {
  const QString code = castEnterpriseCode();
  QApplication::clipboard()->setText(code);
  auto* dialog = new QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint);
  dialog->setObjectName(QStringLiteral("castingDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->setStyleSheet(
      QStringLiteral("#castingDialog { background: white; border-radius: 10px; }"));
  auto* column = new QVBoxLayout(dialog);
  auto* top = new QHBoxLayout;
  auto* cancel = new QPushButton(QStringLiteral("✕"));
  cancel->setObjectName(QStringLiteral("castingCancel"));
  cancel->setFlat(true);
  cancel->setFixedSize(16, 16);
  cancel->setStyleSheet(QStringLiteral("color: red; border: none;"));
  top->addWidget(cancel);
  auto* title = new QLabel(QStringLiteral("即将启动Varnisk云投屏"));
  QFont f = title->font();
  f.setPointSize(16);
  title->setFont(f);
  title->setAlignment(Qt::AlignCenter);
  top->addWidget(title, 1);
  column->addLayout(top);
  auto* text = new QLabel(QStringLiteral("点 '确定' 以后启动Varnisk云投屏\n企业码为 '") + code +
                          QStringLiteral("'，已经复制\n投屏码显示在会议室屏保上"));
  text->setObjectName(QStringLiteral("castingText"));
  text->setFixedWidth(300);
  text->setWordWrap(true);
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

QMenuBar* build(MainWindowController& controller, QWidget* window, bool editEntries) {
  auto* bar = new QMenuBar(window);
  bar->setObjectName(QStringLiteral("mainWindowMenu"));
  QMenu* app = bar->addMenu(QStringLiteral("App"));
  app->addAction(QStringLiteral("Hide"), window, [window] { window->showMinimized(); });
  app->addSeparator();
  app->addAction(QStringLiteral("检查更新"), window,
                 [] { platform::async::spawn(UpdateManager::instance().checkUpdate(true)); });
  app->addSeparator();
  app->addAction(QStringLiteral("Quit"), window, [] { QCoreApplication::quit(); });
  struct Edit {
    const char* text;
    void (*run)();
  };
  const Edit edits[] = {
      {"Copy",
       [] {
         if (auto* w = QApplication::focusWidget())
           QMetaObject::invokeMethod(w, "copy");
       }},
      {"Paste",
       [] {
         if (auto* w = QApplication::focusWidget())
           QMetaObject::invokeMethod(w, "paste");
       }},
      {"Cut",
       [] {
         if (auto* w = QApplication::focusWidget())
           QMetaObject::invokeMethod(w, "cut");
       }},
  };
  for (const Edit& e : edits) {
    QAction* a = app->addAction(QString::fromLatin1(e.text));
    a->setEnabled(editEntries);
    if (editEntries)
      QObject::connect(a, &QAction::triggered, window, e.run);
  }

  QMenu* windowMenu = bar->addMenu(QStringLiteral("Window"));
  windowMenu->addAction(QStringLiteral("Minimize"), window, [window] { window->showMinimized(); });
  windowMenu->addAction(QStringLiteral("Maximize"), window, [window] {
    window->isMaximized() ? window->showNormal() : window->showMaximized();
  });

  QMenu* tools = bar->addMenu(QStringLiteral("工具"));
  tools->addAction(QStringLiteral("截图"), window, [window] { mwmenuCapture(window); });
  tools->addAction(QStringLiteral("投屏"), window, [window] { showCastingDialog(window); });
  tools->addAction(QStringLiteral("多开"), window, [] { CommonBridgeManager::multipleOpen(); });
  tools->addAction(QStringLiteral("反馈日志"), window,
                   [] { platform::async::spawn(FileNetManager::sendLogFile()); });

  QMenu* system = bar->addMenu(QStringLiteral("系统"));
  QAction* settings = system->addAction(QStringLiteral("系统设置"));
  settings->setObjectName(QStringLiteral("menuSystemSettings"));
  // Only a signed-in window has settings to show.
  QObject::connect(system, &QMenu::aboutToShow, settings,
                   [settings] { settings->setEnabled(LoginCompleteManager::loginCompleted()); });
  settings->setEnabled(LoginCompleteManager::loginCompleted());
  QObject::connect(settings, &QAction::triggered, window, [] {
    EventBus::instance().commit(QStringLiteral("PC_OPEN_SYSTEM_SETTING"), QVariantMap());
  });
  QAction* about = system->addAction(QStringLiteral("关于"));
  about->setObjectName(QStringLiteral("menuAbout"));
  QObject::connect(about, &QAction::triggered, window,
                   [&controller] { platform::async::spawn(controller.showAboutWindow()); });
  return bar;
}

}  // namespace main_window_menu
