// A QR code of a text, drawn black on white into the whole widget without a
// quiet zone (the group card's and the group QR page's codes).
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QrCodeView : public QWidget {
 public:
  explicit QrCodeView(QWidget* parent = nullptr);
  void setData(const QString& data);
  const QString& data() const { return data_; }
  // The code as a picture `side` pixels wide (margin `quiet` modules).
  static QImage render(const QString& data, int side, int quiet = 0);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString data_;
};
