// The error-reporting client of a window. Without a DSN (or before init) it
// keeps nothing and sends nothing; with one, events and finished transactions
// go to the DSN's endpoint over verified HTTPS.
//
//   Options o; o.dsn = "..."; o.sslConfiguration = ...;
//   co_await ErrorReport::init(o, [] { showRoot(); });
//   co_await ErrorReport::captureException(error, stack);
//   auto t = ErrorReport::startTransaction("ZorviLaunchTime", "launch");
//   co_await t->finish();
#pragma once

#include "platform/errorreport/dsn.h"

#include <QJsonObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace platform::errorreport {

struct Breadcrumb {
  static Breadcrumb of(QString category, QString message) {
    Breadcrumb b;
    b.category = std::move(category);
    b.message = std::move(message);
    return b;
  }
  QString category;  // "log", "navigation", ...
  QString message;
  QString level = QStringLiteral("info");  // debug, info, warning, error, fatal
  QString type = QStringLiteral("default");
  QVariantMap data;
  std::int64_t timestampMs = 0;  // 0: now
};

// What was thrown, as the event filter sees it.
struct Throwable {
  QString type;       // run-time type name
  QString value;      // text form
  QString mechanism;  // set when the error was wrapped by a handler ("zone", "framework")
  // Set by the thrower for HTTP status errors; the filter reads them.
  std::optional<int> statusCode;
  QString url;
};

struct Event {
  QString eventId;  // 32 hexadecimal digits
  QString level = QStringLiteral("error");
  QString message;  // for message events
  std::optional<Throwable> exception;
  QStringList stackTrace;  // innermost frame first
  QString logger;
  std::int64_t timestampMs = 0;
  std::vector<Breadcrumb> breadcrumbs;
  QVariantMap tags;

  QJsonObject toJson() const;
};

struct Transaction;

struct SamplingContext {
  QString name;
  QString operation;
};

struct Options {
  QString dsn;
  bool debug = false;
  // Unsent events kept for the next sending (the newest are kept).
  int maxCacheItems = 30;
  int maxBreadcrumbs = 100;
  QString release;
  QString environment = QStringLiteral("production");
  // Trusted roots of the endpoint; verification is always on.
  QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
  // Run on every event before it is sent; nullopt drops it.
  std::function<std::optional<Event>(Event)> beforeSend;
  // The rate at which a transaction is sent (0..1); absent: every one.
  std::function<double(const SamplingContext&)> tracesSampler;
  // Uniform in [0, 1); tests fix it.
  std::function<double()> random;
  // Time-out of one sending, on the chat client's clock.
  std::int64_t sendTimeoutMs = 30000;
};

// A running transaction; finishing sends it when it was sampled.
struct Transaction {
  QString name;
  QString operation;
  QString description;
  QString traceId;
  QString spanId;
  std::int64_t startMs = 0;
  bool sampled = false;
  bool finished = false;
  // Sends the transaction (once); nothing is sent when the client is off.
  QCoro::Task<void> finish();
};

class ErrorReport {
 public:
  // Starts the client (a DSN that does not parse leaves it off: nothing is
  // sent), then calls `appRunner`, the caller's start of its application.
  static QCoro::Task<void> init(Options options, std::function<void()> appRunner = {});
  // Whether init has run with a usable DSN.
  static bool isEnabled();
  // Stops the client; later calls send nothing.
  static void close();

  // Sends an event for the error with the given stack (the current stack
  // when empty). Does nothing while the client is off.
  static QCoro::Task<void> captureException(std::exception_ptr error,
                                            QStringList stackTrace = {},
                                            std::optional<Throwable> described = std::nullopt);
  static QCoro::Task<void> captureMessage(QString message, QString level = QStringLiteral("info"));
  static void addBreadcrumb(Breadcrumb crumb);
  static std::vector<Breadcrumb> breadcrumbs();

  // A transaction named `name`; sampled by the configured sampler.
  static std::shared_ptr<Transaction> startTransaction(const QString& name,
                                                       const QString& operation,
                                                       const QString& description = {});

  // Events waiting after a failed sending (the offline cache).
  static std::size_t pendingEvents();
  // Sent envelopes so far and failed sendings (for tests and diagnostics).
  static int sentCount();
  static int failedCount();

  // A new event id (32 hexadecimal digits).
  static QString newId(int hexDigits = 32);

  // Posts one envelope item; a failure keeps it in the offline cache, a
  // success sends what the cache holds.
  static QCoro::Task<void> sendEnvelope(QString eventId, QByteArray itemType, QJsonObject payload);
};

}  // namespace platform::errorreport
