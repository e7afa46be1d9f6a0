#include "utils/link_notice.h"

#include "generated/l10n.h"
#include "utils/common_dialog.h"
#include "utils/log.h"
#include "utils/toast_utils.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The notice is its own route of the root navigator (showAppDialog pushes it as it is).
void lnClose(QWidget* dialog) {
  if (platform::navigator::hasRootNavigator())
    platform::navigator::rootNavigator().popRoute(dialog);
}

}  // namespace

QWidget* link_notice::show(const QString& address) {
  if (!platform::navigator::hasRootNavigator()) {
    Log::w(QStringLiteral("no window to say that this address did not open: ") + address);
    return nullptr;
  }
  const S& s = S::current();
  auto* tip = new QLabel(s.link_not_opened_tip());
  tip->setWordWrap(true);
  // The address as it stands (plain text, selectable; a long one scrolls in its field).
  auto* shown = new QLineEdit(address);
  shown->setObjectName(QStringLiteral("linkNoticeAddress"));
  shown->setReadOnly(true);
  shown->setMinimumWidth(360);
  shown->setCursorPosition(0);
  auto* copy = new QPushButton(s.link_copy());
  copy->setObjectName(QStringLiteral("linkNoticeCopy"));
  copy->setDefault(true);
  auto* close = new QPushButton(s.link_dialog_close());
  close->setObjectName(QStringLiteral("linkNoticeClose"));
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(tip);
  column->addWidget(shown);
  auto* title = new QLabel(s.link_not_opened_title());
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  AlertDialogView* dialog = CommonDialog::showCustomizeContentDialog({close, copy}, {body}, title);
  dialog->setObjectName(QStringLiteral("linkNotice"));
  QPointer<QWidget> guard(dialog);
  QObject::connect(copy, &QPushButton::clicked, dialog, [guard, address] {
    QGuiApplication::clipboard()->setText(address);
    if (guard)
      lnClose(guard);
    ToastUtils::show(S::current().link_copied());
  });
  QObject::connect(close, &QPushButton::clicked, dialog, [guard] {
    if (guard)
      lnClose(guard);
  });
  platform::async::spawn(showAppDialog(&platform::navigator::rootNavigator(), dialog));
  return dialog;
}
