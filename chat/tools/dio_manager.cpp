#include "tools/dio_manager.h"

#include "common/zorvi_nav_config.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"
#include "platform/errorreport/stack_trace.h"
#include "tools/http_exception.h"
#include "tools/net_settings.h"
#include "tools/one_shot.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QUrl>
#include <QUrlQuery>

#include <QCoro/QCoroSignal>

#include <set>
#include <stdexcept>
#include <variant>

Q_LOGGING_CATEGORY(lcHttp, "zorvi.http")

namespace {

constexpr qsizetype kInlineDecodeLimit = 10240;

// Names whose values never reach a log line, in queries and JSON bodies ("mac_key" carries the
// push token).
bool isSecretName(const QString& name) {
  static const QStringList names = {"token", "password", "ckey", "verify_code", "device_token",
                                    "q_ckey", "mac_key",
                                    // the server key of the card queries
                                    "k"};
  return names.contains(name, Qt::CaseInsensitive);
}

QString maskUrl(const QUrl& url) {
  QUrl copy(url);
  if (copy.hasQuery()) {
    QUrlQuery q(copy);
    auto items = q.queryItems(QUrl::FullyEncoded);
    for (auto& [k, v] : items)
      if (isSecretName(QUrl::fromPercentEncoding(k.toUtf8())))
        v = QStringLiteral("***");
    q.setQueryItems(items);
    copy.setQuery(q);
  }
  return copy.toString();
}

void maskJson(Json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (isSecretName(QString::fromStdString(it.key())))
        it.value() = "***";
      else
        maskJson(it.value());
    }
  } else if (j.is_array()) {
    for (auto& e : j)
      maskJson(e);
  }
}

QString maskBody(const QByteArray& body) {
  if (body.isEmpty())
    return QString();
  Json j = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (j.is_discarded())
    return QStringLiteral("<%1 bytes>").arg(body.size());
  maskJson(j);
  return QString::fromStdString(j.dump());
}

// A header's value as the console log shows it: cookies and every header that
// carries a secret (a token, a key) masked by the log's own redaction.
QString headerForLog(const QString& name, const QString& value) {
  if (name.compare("Cookie", Qt::CaseInsensitive) == 0)
    return QStringLiteral("***");
  const QString line = Log::redact(name + QStringLiteral(": ") + value);
  return line.mid(name.size() + 2);
}

struct ParseResult {
  Json map = Json::object();
  QString error;
};

ParseResult parseText(const std::string& text) {
  ParseResult r;
  try {
    Json j = Json::parse(text);
    if (!j.is_object()) {
      r.error = QStringLiteral("not a JSON object");
      return r;
    }
    r.map = std::move(j);
  } catch (const std::exception& e) {
    r.error = QString::fromUtf8(e.what());
  }
  return r;
}

void logParseFailure(const QString& text, const QString& error) {
  Log::d(QStringLiteral("解析json异常 parseData data:") + text + QStringLiteral(" , e:") + error);
}

QByteArray encodeBody(const Json& data) {
  if (data.is_string())
    return QByteArray::fromStdString(data.get<std::string>());
  if (data.is_object()) {
    Json copy = Json::object();
    for (auto it = data.begin(); it != data.end(); ++it)
      if (!it.value().is_null())
        copy[it.key()] = it.value();
    return QByteArray::fromStdString(copy.dump());
  }
  return QByteArray::fromStdString(data.dump());
}

// The third interceptor: every request that ends leaves a breadcrumb in the
// error-reporting client, and a failure becomes an event there. A request the
// caller cancelled, or one ended by the client's own reset, is no error. The
// address goes out masked like the log's. Off (no DSN, secondary window), the
// client keeps and sends nothing.
void reportToErrorClient(const QUrl& url,
                         Method method,
                         const HttpResult& result,
                         bool endedByReset) {
  namespace er = platform::errorreport;
  if (!er::ErrorReport::isEnabled())
    return;
  const QString address = maskUrl(url);
  er::Breadcrumb crumb = er::Breadcrumb::of(QStringLiteral("http"), QString());
  crumb.type = QStringLiteral("http");
  crumb.level = result.failed ? QStringLiteral("error") : QStringLiteral("info");
  crumb.data.insert(QStringLiteral("url"), address);
  crumb.data.insert(QStringLiteral("method"), methodValue(method));
  if (result.status != 0)
    crumb.data.insert(QStringLiteral("status_code"), result.status);
  if (result.failed)
    crumb.data.insert(QStringLiteral("reason"), result.message);
  er::ErrorReport::addBreadcrumb(std::move(crumb));
  if (!result.failed || endedByReset || result.kind == DioErrorKind::cancel)
    return;
  std::exception_ptr error;
  std::optional<int> status;
  if (result.hasReply && result.status != 0) {
    status = result.status;
    error = std::make_exception_ptr(HttpStatusException(result.status, address));
  } else {
    error =
        std::make_exception_ptr(HttpException(QStringLiteral("%1 %2: %3 (kind %4)")
                                                  .arg(methodValue(method), address, result.message)
                                                  .arg(static_cast<int>(result.kind))
                                                  .toStdString()));
  }
  const er::ExceptionText text = er::describeException(error);
  er::Throwable t{text.type, text.value, QStringLiteral("http_client"), status, address};
  platform::async::spawn(er::ErrorReport::captureException(error, {}, std::move(t)));
}

bool isHttpStatusError(QNetworkReply::NetworkError e) {
  return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) ||
         (e >= QNetworkReply::ProtocolInvalidOperationError &&
          e <= QNetworkReply::UnknownServerError) ||
         e == QNetworkReply::ProtocolUnknownError || e == QNetworkReply::ProtocolFailure;
}

}  // namespace

void CancelToken::cancel(const QString& reason) {
  if (cancelled_)
    return;
  cancelled_ = true;
  reason_ = reason;
  if (onCancel_) {
    auto hook = std::move(onCancel_);
    onCancel_ = nullptr;
    hook();
  }
}

// --- the client --------------------------------------------------------------

struct DioManager::Impl {
  std::unique_ptr<QNetworkAccessManager> client;
  // The interceptor's tokens: one per request that has not ended.
  std::vector<std::shared_ptr<CancelToken>> cancelTokens;
  // Requests in flight, so closeDio can end them.
  std::set<QNetworkReply*> inflight;
  std::set<QNetworkReply*> closedByReset;

  void initDio() {
    client = std::make_unique<QNetworkAccessManager>();
    client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    cancelTokens.clear();
  }

  using Body = std::variant<std::monostate, QByteArray, QHttpMultiPart*>;
  struct Hooks {
    ProgressCallback onUpload;
    ProgressCallback onDownload;
    // Chunks of a 200 reply go here instead of into the result's body.
    std::function<bool(const QByteArray&)> sink;
  };

  QCoro::Task<HttpResult> run(QUrl url,
                              RequestOptions options,
                              Body body,
                              std::shared_ptr<CancelToken> userToken,
                              Hooks hooks);
};

DioManager& DioManager::instance() {
  static DioManager* manager = new DioManager();  // lives as long as the window
  return *manager;
}

DioManager::DioManager() : impl_(std::make_unique<Impl>()) {
  impl_->initDio();
}
DioManager::~DioManager() = default;

std::size_t DioManager::pendingRequests() const {
  return impl_->cancelTokens.size();
}

bool DioManager::cookieAllowedFor(const QUrl& url) {
  if (url.scheme() != QLatin1String("https") || url.host().isEmpty())
    return false;
  const auto same = [&url](const QString& base) {
    if (base.isEmpty())
      return false;
    const QUrl b(base);
    return b.scheme() == QLatin1String("https") &&
           b.host().compare(url.host(), Qt::CaseInsensitive) == 0 && b.port(443) == url.port(443);
  };
  return same(ZorviNavConfig::httpurl) || same(ZorviNavConfig::javaurl) ||
         same(ZorviNavConfig::fileurl) || same(ZorviNavConfig::leaderurl) ||
         same(ZorviNavConfig::mobileurl) || same(ZorviNavConfig::newSearchurl) ||
         same(ZorviNavConfig::shareurl.value_or(QString())) || same(NetSettings::imServiceUrl());
}

QCoro::Task<HttpResult> DioManager::Impl::run(QUrl url,
                                              RequestOptions options,
                                              Body body,
                                              std::shared_ptr<CancelToken> userToken,
                                              Hooks hooks) {
  QNetworkRequest request(url);
  request.setSslConfiguration(NetSettings::sslConfiguration());
  // Multipart bodies bring their own type with the boundary.
  if (!std::holds_alternative<QHttpMultiPart*>(body))
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  for (const auto& [name, value] : options.headers) {
    if (name.compare("Cookie", Qt::CaseInsensitive) == 0 && !cookieAllowedFor(url)) {
      Log::w(QStringLiteral("会话cookie未发送到非导航地址: ") + url.host());
      continue;
    }
    request.setRawHeader(name.toUtf8(), value.toUtf8());
  }
  const QByteArray* bytes = std::get_if<QByteArray>(&body);

  // Logging interceptor (console only; bodies never printed).
  qCInfo(lcHttp).noquote() << "*** Request ***" << maskUrl(url) << methodValue(options.method)
                           << "connect" << options.connectTimeoutMs << "receive"
                           << options.receiveTimeoutMs << "send" << options.sendTimeoutMs;
  for (const auto& name : request.rawHeaderList())
    qCInfo(lcHttp).noquote() << " " << QString::fromUtf8(name) << ":"
                             << headerForLog(QString::fromUtf8(name),
                                             QString::fromUtf8(request.rawHeader(name)));

  // Custom interceptor: a token per request, released when the request ends.
  auto token = std::make_shared<CancelToken>();
  cancelTokens.push_back(token);
  Log::d(QStringLiteral("拦截器onRequest path:") + maskUrl(url) +
         QStringLiteral(", 请求参数data: ") + (bytes ? maskBody(*bytes) : QString()) +
         QStringLiteral("当前正在请求数为：") + QString::number(cancelTokens.size()));
  const auto releaseToken = [this, token] { std::erase(cancelTokens, token); };

  const QByteArray verb = methodValue(options.method).toLatin1();
  QNetworkReply* reply = nullptr;
  if (auto* multi = std::get_if<QHttpMultiPart*>(&body)) {
    reply = client->sendCustomRequest(request, verb, *multi);
    (*multi)->setParent(reply);
  } else if (bytes) {
    reply = client->sendCustomRequest(request, verb, *bytes);
  } else {
    reply = client->sendCustomRequest(request, verb);
  }
  inflight.insert(reply);

  // Shared with the signal handlers, which may outlive nothing but this frame.
  struct State {
    enum Phase { connecting, sending, receiving } phase = connecting;
    platform::async::Timer timer;
    std::optional<DioErrorKind> endedBy;  // time-out or cancel
    bool sinkFailed = false;
    bool wrongName = false;  // the certificate's names do not include the host
    QByteArray data;
  };
  auto state = std::make_shared<State>();
  const bool hasBody = !std::holds_alternative<std::monostate>(body);
  QPointer<QNetworkReply> guard(reply);
  auto arm = [state, guard, options](State::Phase phase) {
    state->phase = phase;
    std::int64_t ms = 0;
    DioErrorKind kind = DioErrorKind::connectionTimeout;
    if (phase == State::connecting) {
      ms = options.connectTimeoutMs;
    } else if (phase == State::sending) {
      ms = options.sendTimeoutMs;
      kind = DioErrorKind::sendTimeout;
    } else {
      ms = options.receiveTimeoutMs;
      kind = DioErrorKind::receiveTimeout;
    }
    state->timer.stop();
    if (ms <= 0)
      return;
    // Weak: the timer lives in the state, and must not keep it alive.
    std::weak_ptr<State> weak = state;
    state->timer.start(ms, [weak, guard, kind] {
      auto s = weak.lock();
      if (!s)
        return;
      if (!s->endedBy)
        s->endedBy = kind;
      if (guard)
        guard->abort();
    });
  };
  arm(State::connecting);
  auto connected = [state, arm, hasBody] {
    if (state->phase == State::connecting)
      arm(hasBody ? State::sending : State::receiving);
  };
  // Before any byte of the request is written (Qt holds the request until this
  // signal's slots return): a certificate that names the host only in its
  // common name is refused.
  QObject::connect(reply, &QNetworkReply::encrypted, reply, [state, guard] {
    if (!guard)
      return;
    const QString host = guard->url().host();
    if (NetSettings::certificateNamesHost(guard->sslConfiguration().peerCertificate(), host))
      return;
    Log::w(QStringLiteral("证书的备用名称不含主机名，已拒绝: ") + host);
    state->wrongName = true;
    guard->abort();
  });
  QObject::connect(reply, &QNetworkReply::encrypted, reply, connected);
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                   [state, arm, connected, hooks](qint64 sent, qint64 total) {
                     if (sent > 0)
                       connected();
                     if (state->phase == State::sending)
                       arm(State::sending);
                     if (hooks.onUpload && total > 0)
                       hooks.onUpload(sent, total);
                   });
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [state, arm] {
    if (state->phase != State::receiving)
      arm(State::receiving);
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                   [state, arm] { arm(State::receiving); });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [state, arm, hooks](qint64 received, qint64 total) {
                     arm(State::receiving);
                     if (hooks.onDownload)
                       hooks.onDownload(received, total);
                   });
  QObject::connect(reply, &QIODevice::readyRead, reply, [state, guard, hooks] {
    if (!guard)
      return;
    const int status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray chunk = guard->readAll();
    if (hooks.sink && status == 200) {
      if (!state->sinkFailed && !hooks.sink(chunk))
        state->sinkFailed = true;
    } else {
      state->data += chunk;
    }
  });

  const auto cancelToken = userToken;
  if (cancelToken) {
    cancelToken->onCancel_ = [state, guard] {
      if (!state->endedBy)
        state->endedBy = DioErrorKind::cancel;
      if (guard)
        guard->abort();
    };
    if (cancelToken->isCancelled()) {
      state->endedBy = DioErrorKind::cancel;
      reply->abort();
    }
  }

  if (!reply->isFinished())
    co_await qCoro(reply, &QNetworkReply::finished);
  state->timer.stop();
  if (cancelToken)
    cancelToken->onCancel_ = nullptr;
  releaseToken();
  inflight.erase(reply);
  const bool closed = closedByReset.erase(reply) > 0;

  HttpResult result;
  const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  result.status = statusAttr.isValid() ? statusAttr.toInt() : 0;
  {
    const QByteArray rest = reply->readAll();
    if (hooks.sink && result.status == 200 && reply->error() == QNetworkReply::NoError) {
      if (!rest.isEmpty() && !state->sinkFailed && !hooks.sink(rest))
        state->sinkFailed = true;
    } else {
      state->data += rest;
    }
  }
  const auto error = reply->error();
  result.message = reply->errorString();
  if (state->wrongName) {
    result.failed = true;
    result.kind = DioErrorKind::badCertificate;
    result.status = 0;
    result.message = QStringLiteral("The server's certificate does not name the host.");
  } else if (state->endedBy) {
    result.failed = true;
    result.kind = *state->endedBy;
    result.status = 0;
    if (result.kind == DioErrorKind::cancel)
      result.message = cancelToken && !cancelToken->reason_.isEmpty()
                           ? cancelToken->reason_
                           : QStringLiteral("The request was cancelled.");
    else
      result.message = QStringLiteral("The request timed out.");
  } else if (closed) {
    result.failed = true;
    result.kind = DioErrorKind::connectionError;
    result.status = 0;
    result.message = QStringLiteral("The client was closed.");
  } else if (error == QNetworkReply::NoError) {
    result.hasReply = result.status != 0;
    result.body = state->data;
    if (result.status < 200 || result.status > 299) {
      result.failed = result.status != 0;
      result.kind = DioErrorKind::badResponse;
      result.message = QStringLiteral("Bad response status %1").arg(result.status);
    }
  } else if (result.status != 0 && isHttpStatusError(error)) {
    result.failed = true;
    result.kind = DioErrorKind::badResponse;
    result.hasReply = true;
    result.body = state->data;
  } else {
    result.failed = true;
    result.status = 0;
    result.kind = error == QNetworkReply::SslHandshakeFailedError ? DioErrorKind::badCertificate
                  : error == QNetworkReply::UnknownNetworkError   ? DioErrorKind::unknown
                                                                  : DioErrorKind::connectionError;
  }
  if (state->sinkFailed && !result.failed) {
    result.failed = true;
    result.kind = DioErrorKind::unknown;
    result.hasReply = true;
    result.message = QStringLiteral("writing the download failed");
  }
  if (result.failed)
    qCInfo(lcHttp).noquote() << "*** DioError ***" << maskUrl(url) << result.message;
  else
    qCInfo(lcHttp).noquote() << "*** Response ***" << maskUrl(url) << result.status;
  reportToErrorClient(url, options.method, result, closed);
  reply->deleteLater();
  co_return result;
}

QCoro::Task<HttpResult> DioManager::send(const QString& url,
                                         RequestOptions options,
                                         std::optional<QByteArray> body,
                                         std::shared_ptr<CancelToken> cancelToken) {
  Impl::Body b;
  if (body)
    b = *body;
  co_return co_await impl_->run(QUrl(url), std::move(options), std::move(b), std::move(cancelToken),
                                {});
}

Json DioManager::parseData(const QString& text) {
  ParseResult r = parseText(text.toStdString());
  if (!r.error.isEmpty())
    logParseFailure(text, r.error);
  return r.map;
}

QCoro::Task<Json> DioManager::decode(QByteArray body) {
  const QString text = QString::fromUtf8(body);
  if (text.size() <= kInlineDecodeLimit)
    co_return parseData(text);
  ++backgroundDecodes_;
  // The worker gets its own copy of the text and hands the decoded map back to
  // this thread's loop; it shares nothing else.
  OneShot<std::shared_ptr<ParseResult>> decoded;
  QPointer<QObject> homeGuard(QCoreApplication::instance());
  QThreadPool::globalInstance()->start([copy = body.toStdString(), decoded, homeGuard] {
    auto result = std::make_shared<ParseResult>(parseText(copy));
    if (homeGuard)
      QMetaObject::invokeMethod(
          homeGuard.data(), [decoded, result] { decoded.set(result); }, Qt::QueuedConnection);
  });
  ParseResult r = std::move(*co_await decoded);
  if (!r.error.isEmpty())
    logParseFailure(text, r.error);
  co_return std::move(r.map);
}

QCoro::Task<DioManager::JsonOutcome> DioManager::_request(Method method,
                                                          const QString& url,
                                                          std::optional<Json> data,
                                                          HttpHeaders header) {
  RequestOptions options;
  options.method = method;
  options.headers = std::move(header);
  std::optional<QByteArray> body;
  if (data)
    body = encodeBody(*data);
  HttpResult r = co_await send(url, std::move(options), std::move(body));
  JsonOutcome out;
  if (r.failed) {
    out.failed = true;
    out.code = r.hasReply ? r.status : static_cast<int>(r.kind);
    out.message = r.message;
    co_return out;
  }
  out.map = co_await decode(r.body);
  co_return out;
}

void DioManager::get(const QString& url,
                     const QueryMap& query,
                     std::function<void(const QString&)> success,
                     FailureCallback failure,
                     std::optional<std::int64_t> timeoutMs,
                     HttpHeaders header) {
  if (timeoutMs && *timeoutMs < 0)
    throw std::invalid_argument("negative time-out");
  RequestOptions options;
  options.method = Method::get;
  options.headers = std::move(header);
  if (timeoutMs) {
    options.connectTimeoutMs = *timeoutMs;
    options.receiveTimeoutMs = *timeoutMs;
  }
  QUrl target(url);
  if (!query.empty()) {
    QUrlQuery q(target);
    for (const auto& [k, v] : query)
      q.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(k)),
                     QString::fromLatin1(QUrl::toPercentEncoding(v)));
    target.setQuery(q);
  }
  platform::async::spawn([this, target, options, success = std::move(success),
                          failure = std::move(failure)]() -> QCoro::Task<void> {
    HttpResult r = co_await impl_->run(target, options, {}, nullptr, {});
    if (!r.failed) {
      if (r.status == 200) {
        if (success)
          success(QString::fromUtf8(r.body));
      } else if (failure) {
        failure(r.status != 0 ? r.status : -2, QString::fromUtf8(r.body));
      }
      co_return;
    }
    if (!failure)
      co_return;
    switch (r.kind) {
      case DioErrorKind::connectionTimeout:
        failure(-1, r.message);
        break;
      case DioErrorKind::receiveTimeout:
        failure(-2, r.message);
        break;
      case DioErrorKind::cancel:
        failure(-4, r.message);
        break;
      default:
        failure(r.hasReply ? r.status : 666, r.message);
    }
  });
}

QCoro::Task<Json> DioManager::postSync(const QString& url, const Json& body) {
  RequestOptions options;
  options.method = Method::post;
  HttpResult r = co_await send(url, options, encodeBody(body));
  const auto failureMap = [](int code, const QString& message) {
    Json m;
    m["ret"] = false;
    m["errorcode"] = code;
    m["errMsg"] = message.toStdString();
    return m;
  };
  if (r.failed)
    co_return failureMap(-1100, r.message);
  // Not an object: the decoding error reaches the caller.
  Json decoded = Json::parse(r.body.constData(), r.body.constData() + r.body.size());
  if (!decoded.is_object())
    throw nlohmann::json::type_error::create(302, "reply is not a JSON object", nullptr);
  if (r.status != 200)
    co_return failureMap(-1102, QStringLiteral("请求异常2"));
  co_return decoded;
}

void DioManager::_upload(const QString& url,
                         const QString& filePath,
                         std::optional<std::map<QString, QString>> formFields,
                         HttpHeaders header,
                         ProgressCallback onSendProgress,
                         std::function<void(const Json&)> onEnvelope,
                         FailureCallback failure,
                         bool need60sTimeout) {
  auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  for (const auto& [name, value] : formFields.value_or(std::map<QString, QString>{})) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(value.toUtf8());
    multi->append(part);
  }
  auto* file = new QFile(filePath, multi);
  if (!file->open(QIODevice::ReadOnly)) {
    delete multi;
    if (failure)
      failure(-1001, QStringLiteral("cannot read ") + filePath);
    return;
  }
  QString baseName = QFileInfo(filePath).fileName();
  baseName.replace('"', '_').replace('\r', '_').replace('\n', '_');
  QHttpPart filePart;
  filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                     QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(baseName));
  filePart.setHeader(QNetworkRequest::ContentTypeHeader,
                     QStringLiteral("application/octet-stream"));
  filePart.setBodyDevice(file);
  multi->append(filePart);

  RequestOptions options;
  options.method = Method::post;
  options.headers = std::move(header);
  const std::int64_t t = need60sTimeout ? 60000 : 120000;
  options.connectTimeoutMs = options.receiveTimeoutMs = options.sendTimeoutMs = t;
  platform::async::spawn([this, url, options, multi, onSendProgress = std::move(onSendProgress),
                          onEnvelope = std::move(onEnvelope),
                          failure = std::move(failure)]() -> QCoro::Task<void> {
    Impl::Hooks hooks;
    hooks.onUpload = onSendProgress;
    HttpResult r = co_await impl_->run(QUrl(url), options, multi, nullptr, hooks);
    if (r.failed && !r.hasReply) {
      if (failure)
        failure(-1001, r.message);
      co_return;
    }
    if (r.status != 200) {
      if (failure)
        failure(r.status != 0 ? r.status : -1002, QStringLiteral("statusCode请求异常"));
      co_return;
    }
    try {
      Json map = co_await decode(r.body);
      onEnvelope(map);
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("上传结果处理异常: ") + QString::fromUtf8(e.what()));
      if (failure)
        failure(r.status != 0 ? r.status : -1003, QStringLiteral("数据解析错误！"));
    }
  });
}

void DioManager::downloadFile(const QString& url,
                              const QString& savePath,
                              std::shared_ptr<CancelToken> cancelToken,
                              ProgressCallback onReceiveProgress,
                              FailureCallback failure,
                              HttpHeaders header,
                              std::function<void(const QString&)> success) {
  RequestOptions options;
  options.method = Method::get;
  options.headers = std::move(header);
  options.receiveTimeoutMs = 600000;
  platform::async::spawn(
      [this, url, savePath, options, cancelToken, onReceiveProgress = std::move(onReceiveProgress),
       failure = std::move(failure), success = std::move(success)]() -> QCoro::Task<void> {
        // Written aside and moved into place only when complete.
        auto out = std::make_shared<QSaveFile>(savePath);
        bool opened = false;
        Impl::Hooks hooks;
        hooks.onDownload = onReceiveProgress;
        hooks.sink = [out, &opened, savePath](const QByteArray& chunk) {
          if (!opened) {
            QDir().mkpath(QFileInfo(savePath).absolutePath());
            if (!out->open(QIODevice::WriteOnly))
              return false;
            opened = true;
          }
          return out->write(chunk) == chunk.size();
        };
        HttpResult r = co_await impl_->run(QUrl(url), options, {}, cancelToken, hooks);
        if (r.failed && !r.hasReply) {
          if (opened)
            out->cancelWriting();
          if (failure)
            failure(-1001, r.message);
          co_return;
        }
        if (r.status != 200) {
          if (failure)
            failure(r.status != 0 ? r.status : -1002, QStringLiteral("statusCode请求异常"));
          co_return;
        }
        bool ok = !r.failed;
        if (ok && !opened) {  // an empty file
          QDir().mkpath(QFileInfo(savePath).absolutePath());
          ok = out->open(QIODevice::WriteOnly);
          opened = ok;
        }
        if (ok)
          ok = out->commit();
        else if (opened)
          out->cancelWriting();
        if (!ok) {
          Log::w(QStringLiteral("下载文件写入失败: ") + savePath);
          if (failure)
            failure(r.status != 0 ? r.status : -1003, QStringLiteral("数据解析错误！"));
          co_return;
        }
        if (success)
          success(savePath);
      });
}

QCoro::Task<int> DioManager::checkNetwork() {
  RequestOptions options;
  options.connectTimeoutMs = options.receiveTimeoutMs = 5000;
  HttpResult r = co_await send(NetSettings::imServiceUrl() + QStringLiteral("/healthcheck.html"),
                               options, std::nullopt);
  if (r.failed) {
    Log::d(QStringLiteral("重连时当前记录状态为无网，网络探测结果: ") + r.message);
    co_return -1;
  }
  Log::d(QStringLiteral("重连时检测网络状态，探测网络连接正常"));
  co_return r.status;
}

void DioManager::closeDio() {
  // Every request in flight ends as a client failure of the old client.
  const auto inflight = impl_->inflight;
  for (QNetworkReply* reply : inflight) {
    impl_->closedByReset.insert(reply);
    reply->abort();
  }
  impl_->client.release()->deleteLater();
  impl_->initDio();
}
