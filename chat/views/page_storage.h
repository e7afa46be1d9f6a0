// What a page's views keep across their rebuilds (a divider's last reported
// position), by the view's key. A bucket belongs to the page that holds the
// view (a route of its navigator, else the window) and lives as long as it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <map>
#include <optional>

class QWidget;

class PageStorageBucket : public QObject {
 public:
  // The bucket of the page around `context` (made on first use).
  static PageStorageBucket& of(QWidget* context);

  std::optional<QVariant> readState(const QString& key) const;
  void writeState(const QString& key, const QVariant& value);

 private:
  explicit PageStorageBucket(QObject* page);
  std::map<QString, QVariant> values_;
};
