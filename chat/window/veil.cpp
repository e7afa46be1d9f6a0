#include "window/veil.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

// A transparent cover over the whole window that swallows pointer input.
class VeilCover : public QWidget {
 public:
  explicit VeilCover(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("veil"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    window->installEventFilter(this);
    setGeometry(window->rect());
    hide();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize)
      setGeometry(parentWidget()->rect());
    if (watched == parent() && event->type() == QEvent::ChildAdded && isVisible())
      raise();
    return false;
  }
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
        e->accept();
        return true;
      default:
        return QWidget::event(e);
    }
  }
};

struct VeilState {
  int count = 0;
  QPointer<VeilCover> cover;
};

VeilState& veilState() {
  static VeilState s;
  return s;
}

}  // namespace

void Veil::attach(QWidget* window) {
  VeilState& s = veilState();
  if (s.cover)
    delete s.cover.data();
  s.cover = window ? new VeilCover(window) : nullptr;
  s.count = 0;
}

int Veil::count() {
  return veilState().count;
}

void Veil::raise() {
  VeilState& s = veilState();
  if (++s.count == 1 && s.cover) {
    s.cover->setGeometry(s.cover->parentWidget()->rect());
    s.cover->show();
    s.cover->raise();
  }
}

void Veil::lower() {
  VeilState& s = veilState();
  if (s.count > 0 && --s.count == 0 && s.cover)
    s.cover->hide();
}
