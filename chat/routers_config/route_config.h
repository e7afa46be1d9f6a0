// The named pages of the chat client. Every route of the table exists from the
// start; a page is attached by the screen that builds it. Opening a route whose
// page is not attached opens nothing and says so in one log line.
#pragma once

#include "manager/global_store.h"

#include "platform/pages/page.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

class QWidget;

struct RouteEntry {
  const char* name;
  const char* page;   // the page class the route shows
  const char* owner;  // the area that builds it
};

class RouteConfig {
 public:
  // The 71 routes, in their fixed order.
  static const std::vector<RouteEntry>& table();
  static bool isRoute(const QString& name);
  // Whether the route's page has been attached.
  static bool isBuilt(const QString& name);
  static QStringList unbuiltRoutes();

  // Attaches the page of a route (one page object per route for the window's
  // life); a page whose state carries the global fields follows the global store.
  template <class S>
  static void attach(const QString& name, std::shared_ptr<platform::pages::Page<S>> page) {
    platform::pages::connectGlobalStore(*page, GlobalStore::store());
    attachBase(name, std::move(page));
  }
  static void attachBase(const QString& name, std::shared_ptr<platform::pages::PageBase> page);
  static void detachAllForTest();

  // The page of `name` built with `arguments` as the caller passed them; null
  // for a name outside the table or a page not attached (logged once per call).
  static QWidget* buildPage(const QString& name, const QVariantMap& arguments);
  // Whether the route's page is built; logs the one line when it is not.
  static bool ensureBuilt(const QString& name);
};
