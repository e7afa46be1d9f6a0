// The object a page's script reaches through the web channel: one call,
// the method name and its argument, handed to the plug-in as they come.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class WebBridgeObject : public QObject {
  Q_OBJECT
 public:
  using Sink = std::function<void(const QString& method, const QVariant& argument)>;
  WebBridgeObject(Sink sink, QObject* parent) : QObject(parent), sink_(std::move(sink)) {}
  Q_INVOKABLE void postMessage(const QString& method, const QVariant& argument) {
    if (sink_)
      sink_(method, argument);
  }

 private:
  Sink sink_;
};
