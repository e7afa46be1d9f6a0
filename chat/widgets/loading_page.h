// A blank loading page: an empty white area, 80 of padding at the bottom.
#pragma once

#include <QWidget>

class LoadingPage : public QWidget {
 public:
  explicit LoadingPage(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName("loadingPage");
    setContentsMargins(0, 0, 0, 80);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
  }
};
