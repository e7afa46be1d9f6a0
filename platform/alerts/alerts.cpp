#include "platform/alerts/alerts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <vector>

namespace platform::alerts {

namespace {

QMessageBox* MakeBox(QWidget* parent,
                     const Alert& alert,
                     std::shared_ptr<std::vector<QAbstractButton*>> buttons) {
  auto* box = new QMessageBox(parent);
  // Alert texts often carry outside text (a company name from a link, a server's message):
  // shown as written, never as rich text.
  box->setTextFormat(Qt::PlainText);
  box->setText(alert.message);
  box->setInformativeText(alert.informativeText);
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  switch (alert.style) {
    case AlertStyle::informational:
      box->setIcon(QMessageBox::Information);
      break;
    case AlertStyle::warning:
      box->setIcon(QMessageBox::Warning);
      break;
    case AlertStyle::critical:
      box->setIcon(QMessageBox::Critical);
      break;
  }
  const QStringList texts =
      alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
  for (const QString& t : texts)
    buttons->push_back(box->addButton(t, QMessageBox::AcceptRole));
  box->setDefaultButton(qobject_cast<QPushButton*>(buttons->front()));
  return box;
}

int ResponseOf(QMessageBox* box, const std::vector<QAbstractButton*>& buttons) {
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (box->clickedButton() == buttons[i])
      return kFirstButtonResponse + static_cast<int>(i);
  }
  return 0;
}

}  // namespace

QMessageBox* BeginSheet(QWidget* window, const Alert& alert, std::function<void(int)> completion) {
  auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
  QMessageBox* box = MakeBox(window, alert, buttons);
  box->setAttribute(Qt::WA_DeleteOnClose, true);
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, completion](int) {
    const int response = ResponseOf(box, *buttons);
    if (completion)
      completion(response);
  });
  box->open();
  return box;
}

int RunModal(QWidget* parent, const Alert& alert) {
  auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
  std::unique_ptr<QMessageBox> box(MakeBox(parent, alert, buttons));
  box->exec();
  return ResponseOf(box.get(), *buttons);
}

}  // namespace platform::alerts
