// The about window (360 x 340): the product's logo and name, its version with the environment it
// talks to, links to the feedback page, the licence agreement and the privacy policy, and two
// legal lines. The main window controller makes it on the first "关于我们" and shows the same
// window on later ones; its close button only hides it.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace lumora::app {

class DKWWindow;
class VKMulStatusHoverButton;

// The three web pages ("feedback_url", "licence_url", "privacy_url" in the settings).
struct AboutLinks {
  QString feedback;
  QString licence;
  QString privacy;
};
AboutLinks AboutLinksFromSettings();
// Opens one of them in the default browser; an address that is not set (or not a web
// address) is refused with a log line. Its alerts go on `window`, else on the active window.
void OpenAboutLink(const QString& url, const char* what, QWidget* window = nullptr);

class AboutViewCloud : public QWidget {
  Q_OBJECT

 public:
  explicit AboutViewCloud(QWidget* parent = nullptr);

  QLabel* welcomeLabel() const { return welcome_; }
  QLabel* versionLabel() const { return version_; }
  QLabel* logoImageView() const { return logo_; }
  QPushButton* feedbackBtn() const { return feedback_; }
  QPushButton* softwareBtn() const { return software_; }
  QPushButton* privateBtn() const { return private_; }
  QRectF partFrame(QWidget* child) const;

  void openFeedbackURL();
  void openSoftwareURL();
  void openPrivateURL();

 private:
  QLabel* welcome_;
  QLabel* version_;
  QLabel* logo_;
  QPushButton* feedback_;
  QPushButton* software_;
  QPushButton* private_;
};

class AboutWindowController : public QObject {
  Q_OBJECT

 public:
  AboutWindowController();
  ~AboutWindowController() override;
  void showWindow();
  DKWWindow* dkwWindow() const { return window_; }
  AboutViewCloud* aboutView() const { return view_; }
  // Places the window beside `other` (a window's frame) within `screen`: to its right, or to
  // its left where the right has no room, top edges level; centred on `screen` when neither
  // side has room. Both windows are centred by default, and the about window over the main
  // window showed the main window's close mark and version line around its own.
  void placeBeside(const QRect& other, const QRect& screen);

 private:
  DKWWindow* window_;
  AboutViewCloud* view_;
};

}  // namespace lumora::app
