// One named channel of the in-app page's bridge: the object a page's script
// reaches through the web channel as window.<name>.postMessage(text).
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class ZorviJsChannel : public QObject {
  Q_OBJECT
 public:
  using Sink = std::function<void(const QString& channel, const QString& message)>;
  ZorviJsChannel(QString name, Sink sink, QObject* parent)
      : QObject(parent), name_(std::move(name)), sink_(std::move(sink)) {}
  Q_INVOKABLE void postMessage(const QString& message) {
    if (sink_)
      sink_(name_, message);
  }

 private:
  QString name_;
  Sink sink_;
};
