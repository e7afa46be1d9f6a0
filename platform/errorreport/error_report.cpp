#include "platform/errorreport/error_report.h"

#include "platform/async/clock.h"
#include "platform/errorreport/stack_trace.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>

#include <QCoro/QCoroNetworkReply>

#include <cstdio>

namespace platform::errorreport {
namespace {

struct ClientState {
  bool enabled = false;
  Options options;
  std::optional<Dsn> dsn;
  std::deque<Breadcrumb> crumbs;
  std::deque<QByteArray> cache;  // envelopes whose sending failed
  int sent = 0;
  int failed = 0;
  std::unique_ptr<QNetworkAccessManager> network;
};

ClientState& client() {
  static ClientState s;
  return s;
}

std::int64_t wallNow() {
  return platform::async::Clock::current().wallMs();
}

QString isoTime(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

double seconds(std::int64_t ms) {
  return static_cast<double>(ms) / 1000.0;
}

QJsonObject crumbJson(const Breadcrumb& b) {
  QJsonObject o{{"category", b.category},
                {"message", b.message},
                {"level", b.level},
                {"type", b.type},
                {"timestamp", seconds(b.timestampMs)}};
  if (!b.data.isEmpty())
    o["data"] = QJsonObject::fromVariantMap(b.data);
  return o;
}

QJsonArray framesJson(const QStringList& stack) {
  // The receiving side expects the outermost frame first.
  QJsonArray frames;
  for (qsizetype i = stack.size() - 1; i >= 0; --i)
    frames.append(QJsonObject{{"function", stack[i]}});
  return frames;
}

double randomUnit() {
  const auto& o = client().options;
  return o.random ? o.random() : QRandomGenerator::global()->generateDouble();
}

void debugLine(const QString& line) {
  if (client().options.debug)
    std::fprintf(stderr, "errorreport: %s\n", qPrintable(line));
}

// One POST of an envelope; true when the endpoint took it (2xx).
QCoro::Task<bool> post(QByteArray body) {
  ClientState& c = client();
  if (!c.dsn)
    co_return false;
  if (!c.network)
    c.network = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(c.dsn->envelopeUrl());
  request.setSslConfiguration(c.options.sslConfiguration);
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QByteArrayLiteral("application/x-report-envelope"));
  request.setRawHeader("X-Report-Auth",
                       QByteArrayLiteral("report_version=7, report_client=zorvi-errorreport/1.0, "
                                         "report_key=") +
                           c.dsn->publicKey.toLatin1());
  QPointer<QNetworkReply> reply = c.network->post(request, body);
  platform::async::Timer timeout;
  timeout.start(c.options.sendTimeoutMs, [reply] {
    if (reply)
      reply->abort();
  });
  QNetworkReply* raw = reply.data();
  co_await raw;
  timeout.stop();
  const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool ok = raw->error() == QNetworkReply::NoError && status >= 200 && status < 300;
  if (!ok)
    debugLine(QStringLiteral("sending failed: %1 %2").arg(status).arg(raw->errorString()));
  raw->deleteLater();
  co_return ok;
}

QByteArray envelope(const QString& eventId,
                    const QByteArray& itemType,
                    const QJsonObject& payload) {
  const QByteArray item = QJsonDocument(payload).toJson(QJsonDocument::Compact);
  QJsonObject header{{"event_id", eventId}, {"sent_at", isoTime(wallNow())}};
  QJsonObject itemHeader{{"type", QString::fromLatin1(itemType)}, {"length", item.size()}};
  return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n' +
         QJsonDocument(itemHeader).toJson(QJsonDocument::Compact) + '\n' + item + '\n';
}

QCoro::Task<void> sendEvent(Event event) {
  ClientState& c = client();
  if (!c.enabled)
    co_return;
  if (event.eventId.isEmpty())
    event.eventId = ErrorReport::newId();
  if (event.timestampMs == 0)
    event.timestampMs = wallNow();
  event.breadcrumbs.assign(c.crumbs.begin(), c.crumbs.end());
  if (c.options.beforeSend) {
    std::optional<Event> kept = c.options.beforeSend(std::move(event));
    if (!kept) {
      debugLine(QStringLiteral("event dropped by the filter"));
      co_return;
    }
    event = std::move(*kept);
  }
  QJsonObject payload = event.toJson();
  payload["release"] = c.options.release;
  payload["environment"] = c.options.environment;
  const QByteArray type = QByteArrayLiteral("event");
  co_await ErrorReport::sendEnvelope(event.eventId, type, payload);
}

}  // namespace

QJsonObject Event::toJson() const {
  QJsonObject o{{"event_id", eventId},
                {"level", level},
                {"platform", "native"},
                {"timestamp", seconds(timestampMs)}};
  if (!logger.isEmpty())
    o["logger"] = logger;
  if (!message.isEmpty())
    o["message"] = QJsonObject{{"formatted", message}};
  if (exception) {
    QJsonObject value{{"type", exception->type}, {"value", exception->value}};
    if (!exception->mechanism.isEmpty())
      value["mechanism"] = QJsonObject{{"type", exception->mechanism}, {"handled", false}};
    if (!stackTrace.isEmpty())
      value["stacktrace"] = QJsonObject{{"frames", framesJson(stackTrace)}};
    o["exception"] = QJsonObject{{"values", QJsonArray{value}}};
  }
  if (!breadcrumbs.empty()) {
    QJsonArray values;
    for (const auto& b : breadcrumbs)
      values.append(crumbJson(b));
    o["breadcrumbs"] = QJsonObject{{"values", values}};
  }
  if (!tags.isEmpty())
    o["tags"] = QJsonObject::fromVariantMap(tags);
  return o;
}

QString ErrorReport::newId(int hexDigits) {
  QString id;
  while (id.size() < hexDigits)
    id += QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
  return id.left(hexDigits);
}

QCoro::Task<void> ErrorReport::init(Options options, std::function<void()> appRunner) {
  ClientState& c = client();
  c.options = std::move(options);
  c.dsn = c.options.dsn.isEmpty() ? std::nullopt : Dsn::parse(c.options.dsn);
  c.enabled = c.dsn.has_value();
  if (!c.enabled)
    debugLine(QStringLiteral("no usable DSN: nothing is sent"));
  if (appRunner)
    appRunner();
  co_return;
}

bool ErrorReport::isEnabled() {
  return client().enabled;
}

void ErrorReport::close() {
  ClientState& c = client();
  c.enabled = false;
  c.dsn.reset();
  c.crumbs.clear();
  c.cache.clear();
  c.options = Options{};
  c.sent = 0;
  c.failed = 0;
}

QCoro::Task<void> ErrorReport::captureException(std::exception_ptr error,
                                                QStringList stackTrace,
                                                std::optional<Throwable> described) {
  if (!client().enabled)
    co_return;
  Event event;
  if (described) {
    event.exception = std::move(*described);
  } else {
    const ExceptionText text = describeException(error);
    event.exception = Throwable{text.type, text.value, {}, std::nullopt, {}};
  }
  event.stackTrace = stackTrace.isEmpty() ? currentStackTrace(1) : std::move(stackTrace);
  co_await sendEvent(std::move(event));
}

QCoro::Task<void> ErrorReport::captureMessage(QString message, QString level) {
  if (!client().enabled)
    co_return;
  Event event;
  event.message = std::move(message);
  event.level = std::move(level);
  co_await sendEvent(std::move(event));
}

void ErrorReport::addBreadcrumb(Breadcrumb crumb) {
  ClientState& c = client();
  if (!c.enabled)
    return;
  if (crumb.timestampMs == 0)
    crumb.timestampMs = wallNow();
  c.crumbs.push_back(std::move(crumb));
  while (static_cast<int>(c.crumbs.size()) > std::max(0, c.options.maxBreadcrumbs))
    c.crumbs.pop_front();
}

std::vector<Breadcrumb> ErrorReport::breadcrumbs() {
  const auto& d = client().crumbs;
  return {d.begin(), d.end()};
}

std::shared_ptr<Transaction> ErrorReport::startTransaction(const QString& name,
                                                           const QString& operation,
                                                           const QString& description) {
  auto t = std::make_shared<Transaction>();
  t->name = name;
  t->operation = operation;
  t->description = description;
  t->traceId = newId(32);
  t->spanId = newId(16);
  t->startMs = wallNow();
  ClientState& c = client();
  if (c.enabled) {
    double rate = 1.0;
    if (c.options.tracesSampler)
      rate = c.options.tracesSampler(SamplingContext{name, operation});
    t->sampled = rate > 0 && randomUnit() < rate;
  }
  return t;
}

QCoro::Task<void> Transaction::finish() {
  if (finished)
    co_return;
  finished = true;
  if (!sampled || !client().enabled)
    co_return;
  const std::int64_t end = wallNow();
  QJsonObject trace{{"trace_id", traceId}, {"span_id", spanId}, {"op", operation}};
  if (!description.isEmpty())
    trace["description"] = description;
  const QString id = ErrorReport::newId();
  QJsonObject payload{{"event_id", id},
                      {"type", "transaction"},
                      {"transaction", name},
                      {"platform", "native"},
                      {"start_timestamp", seconds(startMs)},
                      {"timestamp", seconds(end)},
                      {"release", client().options.release},
                      {"environment", client().options.environment},
                      {"contexts", QJsonObject{{"trace", trace}}}};
  const QByteArray type = QByteArrayLiteral("transaction");
  co_await ErrorReport::sendEnvelope(id, type, payload);
}

QCoro::Task<void> ErrorReport::sendEnvelope(QString eventId,
                                            QByteArray itemType,
                                            QJsonObject payload) {
  ClientState& c = client();
  QByteArray body = envelope(eventId, itemType, payload);
  const bool ok = co_await post(body);
  if (!ok) {
    ++c.failed;
    c.cache.push_back(std::move(body));
    while (static_cast<int>(c.cache.size()) > std::max(0, c.options.maxCacheItems))
      c.cache.pop_front();
    co_return;
  }
  ++c.sent;
  // The endpoint answers again: send what was kept, oldest first.
  while (c.enabled && !c.cache.empty()) {
    QByteArray next = std::move(c.cache.front());
    c.cache.pop_front();
    const bool again = co_await post(next);
    if (!again) {
      ++c.failed;
      c.cache.push_front(std::move(next));
      break;
    }
    ++c.sent;
  }
}

std::size_t ErrorReport::pendingEvents() {
  return client().cache.size();
}
int ErrorReport::sentCount() {
  return client().sent;
}
int ErrorReport::failedCount() {
  return client().failed;
}

}  // namespace platform::errorreport
