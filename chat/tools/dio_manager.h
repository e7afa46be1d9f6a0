// The window's one HTTP client. Four request styles, each reporting failure its
// own way: JSON requests answer with the reply envelope; `get` calls a success
// or a failure callback; `postSync` gives the decoded map or a failure map;
// uploads and downloads report progress and end in one callback. Every setting
// of a request (method, headers, time-outs) belongs to that request alone, time-
// outs run on the async clock, and TLS is always verified.
#pragma once

#include "common/method.h"
#include "models/base/response_model.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QUrl;

using Json = nlohmann::ordered_json;

// Kinds of client failure, numbered as the envelope reports them.
enum class DioErrorKind {
  connectionTimeout = 0,
  sendTimeout = 1,
  receiveTimeout = 2,
  badCertificate = 3,
  badResponse = 4,
  cancel = 5,
  connectionError = 6,
  unknown = 7,
};

// Cancels the request it is handed to; a token may be cancelled before the
// request starts, which then ends at once as cancelled.
class CancelToken {
 public:
  void cancel(const QString& reason = QString());
  bool isCancelled() const { return cancelled_; }

 private:
  friend class DioManager;
  bool cancelled_ = false;
  QString reason_;
  std::function<void()> onCancel_;
};

using HttpHeaders = std::map<QString, QString>;
using QueryMap = std::vector<std::pair<QString, QString>>;
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;
using FailureCallback = std::function<void(int code, const QString& message)>;

// The outcome of one request as the client saw it.
struct HttpResult {
  bool failed = false;  // a client failure (time-out, TLS, connection, status, cancel)
  DioErrorKind kind = DioErrorKind::unknown;
  QString message;  // the failure's text
  int status = 0;   // HTTP status; 0 when no reply came
  bool hasReply = false;
  QByteArray body;
};

struct RequestOptions {
  Method method = Method::get;
  HttpHeaders headers;
  std::int64_t connectTimeoutMs = 30000;
  std::int64_t receiveTimeoutMs = 30000;  // longest silence while receiving
  std::int64_t sendTimeoutMs = 0;         // longest silence while sending; 0: none
  std::int64_t sizeHint = 0;
};

class DioManager {
 public:
  static DioManager& instance();

  // JSON requests: the body (an object loses its null members; a text is sent
  // as it is) goes as JSON; transport failures come back inside the envelope.
  template <typename T = Json>
  QCoro::Task<ResponseModel<T>> postRequestSync(const QString& url,
                                                std::optional<Json> data = std::nullopt,
                                                HttpHeaders header = {}) {
    auto outcome = co_await _request(Method::post, url, std::move(data), std::move(header));
    co_return toModel<T>(outcome);
  }
  template <typename T = Json>
  QCoro::Task<ResponseModel<T>> getRequestSync(const QString& url,
                                               std::optional<Json> data = std::nullopt,
                                               HttpHeaders header = {}) {
    auto outcome = co_await _request(Method::get, url, std::move(data), std::move(header));
    co_return toModel<T>(outcome);
  }

  // GET with callbacks. `timeoutMs` sets both connect and receive time-outs; a
  // negative one throws std::invalid_argument. `header` goes with the request
  // (what must stay out of the query, as a token).
  void get(const QString& url,
           const QueryMap& query,
           std::function<void(const QString& body)> success,
           FailureCallback failure,
           std::optional<std::int64_t> timeoutMs = std::nullopt,
           HttpHeaders header = {});

  // POST answering with the decoded reply object, or with the failure map
  // {"ret": false, "errorcode": code, "errMsg": message}. A reply body that is
  // not a JSON object throws.
  QCoro::Task<Json> postSync(const QString& url, const Json& body);

  // Multipart upload of a local file under the field "file". The reply's
  // envelope decides: `ret` true gives its data to `success`.
  template <typename T = QString>
  void uploadFile(const QString& url,
                  const QString& filePath,
                  std::optional<std::map<QString, QString>> formFields,
                  HttpHeaders header,
                  ProgressCallback onSendProgress,
                  std::function<void(std::optional<T>)> success,
                  FailureCallback failure,
                  bool need60sTimeout = false) {
    _upload(
        url, filePath, std::move(formFields), std::move(header), std::move(onSendProgress),
        [success = std::move(success), failure](const Json& map) {
          auto envelope = ResponseModel<T>::fromJson(map);
          if (!envelope.ret) {
            if (failure)
              failure(envelope.errcode, envelope.errmsg);
          } else if (success) {
            success(std::move(envelope.data));
          }
        },
        failure, need60sTimeout);
  }

  // Downloads to `savePath` (written only once complete, folders created).
  void downloadFile(const QString& url,
                    const QString& savePath,
                    std::shared_ptr<CancelToken> cancelToken,
                    ProgressCallback onReceiveProgress,
                    FailureCallback failure,
                    HttpHeaders header,
                    std::function<void(const QString& path)> success);

  // The health page's HTTP status, or -1 when it cannot be reached.
  QCoro::Task<int> checkNetwork();

  // Ends every request in flight (as client failures) and starts a new client.
  void closeDio();

  // Decodes a JSON object; an empty object (and a log line) for anything else.
  static Json parseData(const QString& text);

  // The low-level request every style runs on.
  QCoro::Task<HttpResult> send(const QString& url,
                               RequestOptions options,
                               std::optional<QByteArray> body,
                               std::shared_ptr<CancelToken> cancelToken = nullptr);

  // Requests started and not yet ended (the interceptor's cancel tokens).
  std::size_t pendingRequests() const;
  // Reply bodies decoded by the background worker so far.
  std::size_t backgroundDecodes() const { return backgroundDecodes_; }

  // Whether the session cookie may travel to `url`: only over HTTPS, and only
  // to a host of the navigation configuration or the IM service.
  static bool cookieAllowedFor(const QUrl& url);

  DioManager(const DioManager&) = delete;
  DioManager& operator=(const DioManager&) = delete;

 private:
  DioManager();
  ~DioManager();

  struct JsonOutcome {
    bool failed = false;
    int code = 0;
    QString message;
    Json map;
  };
  QCoro::Task<JsonOutcome> _request(Method method,
                                    const QString& url,
                                    std::optional<Json> data,
                                    HttpHeaders header);
  // Decodes inline up to 10,240 characters, in a worker above.
  QCoro::Task<Json> decode(QByteArray body);
  void _upload(const QString& url,
               const QString& filePath,
               std::optional<std::map<QString, QString>> formFields,
               HttpHeaders header,
               ProgressCallback onSendProgress,
               std::function<void(const Json& map)> onEnvelope,
               FailureCallback failure,
               bool need60sTimeout);

  template <typename T>
  static ResponseModel<T> toModel(const JsonOutcome& o) {
    if (o.failed)
      return ResponseModel<T>::failure(o.code, o.message);
    return ResponseModel<T>::fromJson(o.map);
  }

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t backgroundDecodes_ = 0;
};
