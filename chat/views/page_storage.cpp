#include "views/page_storage.h"

#include "platform/navigator/navigator.h"

#include <QWidget>

namespace {
constexpr const char* kBucketName = "pageStorageBucket";

QWidget* pageOf(QWidget* context) {
  for (QWidget* w = context; w; w = w->parentWidget()) {
    if (dynamic_cast<platform::navigator::Navigator*>(w->parentWidget()))
      return w;  // a route's content
    if (w->isWindow())
      return w;
  }
  return context;
}
}  // namespace

PageStorageBucket::PageStorageBucket(QObject* page) : QObject(page) {
  setObjectName(kBucketName);
}

PageStorageBucket& PageStorageBucket::of(QWidget* context) {
  QWidget* page = pageOf(context);
  for (QObject* child : page->children()) {
    if (auto* bucket = dynamic_cast<PageStorageBucket*>(child))
      return *bucket;
  }
  return *new PageStorageBucket(page);
}

std::optional<QVariant> PageStorageBucket::readState(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end())
    return std::nullopt;
  return it->second;
}

void PageStorageBucket::writeState(const QString& key, const QVariant& value) {
  values_[key] = value;
}
