// The about box's content: logo, product name, version line and legal notice,
// on white, and the × that closes the box; a drag anywhere else on it moves
// the window.
#pragma once

#include <QVariantMap>
#include <QWidget>

class AboutWindowWindow : public QWidget {
 public:
  explicit AboutWindowWindow(const QVariantMap& initData, QWidget* parent = nullptr);

  QString appName() const { return appName_; }
  QString versionLine() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString appName_ = QStringLiteral("Zorvi");
  QString version_ = QStringLiteral("6.1.2");
  QString buildVersion_ = QStringLiteral("2024081214");
  QString notice_;
};
