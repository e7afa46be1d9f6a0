// What the account pages' views share: navigation from a view, the page frame
// under the common app bar, section headings, the field binding to a state's
// controller and focus node, and the small icons they draw.
#pragma once

#include "page/account_common/account_controllers.h"

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QLineEdit;
class QVBoxLayout;
class QMouseEvent;
struct CommonAppBarOptions;

namespace account_ui {

// An avatar of `side` from an address, the default head while it has none;
// reports a tap.
class AccountAvatar : public QWidget {
 public:
  AccountAvatar(int side, double radius, QWidget* parent = nullptr);
  void setUrl(const QString& url);
  const QString& url() const { return url_; }
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int side_;
  double radius_;
  QString url_;
  bool shown_ = false;
  QWidget* image_ = nullptr;
};

// A label that reports a tap.
class TapLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};

// Pushes `name` on the navigator of `from` (the root navigator when `from` has none).
void pushRoute(QWidget* from, const QString& name, const QVariantMap& arguments = {});
// The same, completing with the route's result (null when there is no navigator).
QCoro::Task<QVariant> pushRouteForResult(QWidget* from, QString name, QVariantMap arguments);
// Replaces every route of the root navigator with `name`.
void replaceAll(const QString& name, const QVariantMap& arguments = {});
// Pops the route holding `w`.
void closeRoute(QWidget* w, const QVariant& result = {});

// Lays `page` out as the app bar titled `title` over a vertically scrolling
// body on `background`; returns the body's column.
QVBoxLayout* scaffold(QWidget* page,
                      const QString& title,
                      QColor background,
                      CommonAppBarOptions* options = nullptr);
// The grey section heading on its light grey band.
QLabel* sectionHeading(const QString& text, QWidget* parent = nullptr);
// An empty band of `height` in the page's light grey.
QWidget* band(int height, QWidget* parent = nullptr);

// Binds the field's keyboard focus to `focus`: the node follows the field, and
// the node's requests move the focus to the field or away from it.
void bindFocus(QLineEdit* edit, const AccountFocusNodePtr& focus);

// Binds `edit` to the controller and the focus node: text set by the page
// shows in the field, typed text goes into the controller and to `onEdited`.
void bindLineEdit(QLineEdit* edit,
                  const AccountTextControllerPtr& controller,
                  const AccountFocusNodePtr& focus,
                  std::function<void(const QString&)> onEdited);

inline constexpr QRgb kPageGrey = 0xFFF5F5F5;

QPixmap personIcon(int size);
QPixmap lockIcon(int size);
// The round tick of the agreement row.
QPixmap tickIcon(int size, QColor color);

}  // namespace account_ui
