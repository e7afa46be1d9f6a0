// The more menu's window: a borderless, unmovable window just below the more button that holds
// the menu view in one of its four variants (main view stand-alone or office mode, binding
// window before or during a company switch) and, below it, the program's own two rows.
#pragma once

#include <QObject>
#include <QRect>

namespace lumora::app {

class DKWWindow;
class ShowMoreAppRows;
class ShowMoreView;

class ShowMoreWindowController : public QObject {
  Q_OBJECT

 public:
  enum class Variant { main, qov, bind, switching };
  // The variant's height and the offset of its placement under the button.
  static int Height(Variant v);
  static int Offset(Variant v);
  // The menu's rectangle on the screen (Qt's coordinates) for a more button at `button` (in its
  // view of the host) in a host window whose frame is `host`: the variant's view and the
  // program's rows under it.
  static QRect PlaceUnder(const QRect& button, const QRect& host, Variant v);

  ShowMoreWindowController(const QRect& rect, Variant variant);
  ~ShowMoreWindowController() override;

  ShowMoreView* showMoreView() const { return view_; }
  ShowMoreAppRows* appRows() const { return app_rows_; }
  DKWWindow* dkwWindow() const { return window_; }
  Variant variant() const { return variant_; }

 signals:
  // The window lost its active state (a click elsewhere).
  void resignedMain();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Variant variant_;
  DKWWindow* window_;
  ShowMoreView* view_;
  ShowMoreAppRows* app_rows_;
};

}  // namespace lumora::app
