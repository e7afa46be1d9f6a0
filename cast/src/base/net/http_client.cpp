#include "base/net/http_client.h"

#include <http_parser.h>

#include <strings.h>
#include <atomic>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "base/log/log_writer.h"
#include "base/net/http_parser_glue.h"
#include "base/net/net_runtime.h"
#include "base/net/net_url.h"
#include "base/net/tls_connection.h"

namespace lumora::base {
namespace {

enum HttpState {
  HTTP_IDLE = 0,
  HTTP_CONNECTING = 1,
  HTTP_SENDING = 2,
  HTTP_SENT = 3,
  HTTP_RECEIVING = 4,
  HTTP_COMPLETE = 5,
};

const char* const kFixedHeaders[][2] = {
    {"Accept", "*/*"},
    {"Connection", "Keep-Alive"},
    {"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
    {"Host", nullptr},  // the host text
    {"Pragma", "no-cache"},
    {"Content-Type", "text/html"},
    {"Content-Length", nullptr},  // always the body length
};

class HttpClientImpl;

using HttpParserContext = net_detail::ParserContext<HttpClientImpl>;

class HttpClientImpl : public HttpClient, public TlsConnectionObserver {
 public:
  HttpClientImpl(std::shared_ptr<Looper> looper, HttpClientObserver* observer)
      : looper_(std::move(looper)), observer_(observer), observer_lock_(CreateMutexLock(true)) {
    settings_ = net_detail::HttpParserGlue<HttpClientImpl>::Settings();
    ResetHttpParser();
  }

  ~HttpClientImpl() override {
    // Detaching waits for a connection event in progress, Stop for a running
    // time-out (which uses the connection, so that goes last).
    if (connection_) {
      connection_->DetachObserver();
    }
    if (timer_) {
      timer_->Stop();
      timer_.reset();
    }
    connection_.reset();
  }

  // --- HttpClient --------------------------------------------------------------

  void SetHost(const char* host) override { host_ = host != nullptr ? host : ""; }

  void SetUrl(const char* url, int32_t port) override {
    url_ = url != nullptr ? url : "";
    port_ = port;
    if (!url_.empty()) {
      const UrlHost parts = SplitUrlHost(url_);
      host_ = parts.authority;
      connect_host_ = parts.host;
      url_port_ = parts.port;
      target_ = parts.target;
    }
    https_ = url_.rfind("https", 0) == 0;
    const int tcp_port = url_port_ != 0 ? url_port_ : (https_ ? 443 : 80);
    if (!connection_) {
      MakeConnection(tcp_port);
    }
    connection_->SetProtol(https_ ? "https" : "http");
    connection_->SetTcpPort(tcp_port);
  }

  void SetTimeout(int32_t timeout_ms) override { timeout_ = timeout_ms; }

  void SetRequestHeader(const char* name, const char* value) override {
    if (name == nullptr) {
      return;
    }
    // A line break would end the header and let the text write its own.
    if (HasLineBreak(name) || (value != nullptr && HasLineBreak(value)) || name[0] == '\0' ||
        strchr(name, ':') != nullptr) {
      DKW_LOG_E << "http request header refused: "
                << "bad name or value";
      return;
    }
    request_headers_[name] = value != nullptr ? value : "";
  }

  void ClearRequestHeader() override { request_headers_.clear(); }

  void AddRequestMultiForm(const char* boundary, const char* name, const char* value) override {
    if (!UsableBoundary(boundary)) {
      return;
    }
    multipart_ += std::string("--") + Str(boundary) + "\r\n";
    multipart_ +=
        std::string("Content-Disposition: form-data; name=\"") + FormEscape(name) + "\"\r\n\r\n";
    multipart_ += Str(value);
    multipart_ += "\r\n";
  }

  bool AddRequestMultiFormFile(const char* boundary,
                               const char* name,
                               const char* file_name,
                               const char* path) override {
    if (!UsableBoundary(boundary)) {
      return false;
    }
    std::ifstream in(Str(path), std::ios::binary);
    if (!in) {
      return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      return false;
    }
    AppendFilePartHead(boundary, name, file_name);
    multipart_ += bytes;
    return true;
  }

  void AddRequestMultiFormEnd(const char* boundary) override {
    if (!UsableBoundary(boundary)) {
      return;
    }
    multipart_ += std::string("\r\n--") + Str(boundary) + "--\r\n";
  }

  void EndRequestMultiForm(const char* boundary,
                           const char* name,
                           const char* file_name,
                           const unsigned char* data,
                           size_t len) override {
    if (!UsableBoundary(boundary)) {
      return;
    }
    AppendFilePartHead(boundary, name, file_name);
    if (data != nullptr && len > 0) {
      multipart_.append(reinterpret_cast<const char*>(data), len);
    }
    AddRequestMultiFormEnd(boundary);
  }

  void ClearRequestMultiForm() override { multipart_.clear(); }

  const char* GetResponseHeader(const char* name) override {
    if (name == nullptr) {
      return nullptr;
    }
    auto it = response_headers_.find(name);
    return it == response_headers_.end() ? nullptr : it->second.c_str();
  }

  void ClearResponseHeader() override { response_headers_.clear(); }

  bool Get() override { return DoHttpRequest("GET", std::string(), false); }

  bool Post(const unsigned char* body, size_t len) override {
    std::string text;
    if (body != nullptr && len > 0) {
      text.assign(reinterpret_cast<const char*>(body), len);
    }
    return DoHttpRequest("POST", std::move(text), false);
  }

  bool PostMultiForm() override { return DoHttpRequest("POST", std::string(), true); }

  void Close() override {
    closed_ = true;
    if (connection_) {
      connection_->Disconnect();
    }
    if (timer_) {
      timer_->Stop();
    }
  }

  int32_t GetHttpState() override { return state_; }

  void DetachObserver() override {
    observer_lock_->Lock();
    observer_ = nullptr;
    observer_lock_->Unlock();
  }

  // --- connection events -------------------------------------------------------

  void OnConnect(NetConnection*) override {
    if (https_) {
      connection_->HandShake();
      return;
    }
    Notify([this](HttpClientObserver* o) { o->OnConnect(this); });
    SendHttpRequest();
  }

  void OnTlsHandShake(NetConnection*) override {
    Notify([this](HttpClientObserver* o) { o->OnConnect(this); });
    SendHttpRequest();
  }

  void OnSend(NetConnection*) override {
    if (state_ < HTTP_SENT) {
      state_ = HTTP_SENT;
    }
    Notify([this](HttpClientObserver* o) { o->OnRequest(this); });
  }

  void OnRecv(NetConnection*, const unsigned char* data, size_t len) override {
    ParseHttpResponse(data, len);
  }

  void OnClose(NetConnection*, int code) override {
    // A reply that ends with the stream (no Content-Length) completes here.
    if (state_ == HTTP_RECEIVING && !finished_) {
      http_parser_execute(&parser_, &settings_, nullptr, 0);
      if (!finished_ && HTTP_PARSER_ERRNO(&parser_) != HPE_OK) {
        Fail(HTTP_RESULT_BAD_REPLY);
        return;
      }
    }
    if (state_ != HTTP_COMPLETE && state_ != HTTP_IDLE && !closed_) {
      // A connection that ends before the reply ends the request now, not
      // when its time-out runs out.
      Fail(code != 0 ? code : HTTP_RESULT_BAD_REPLY);
    }
  }

  // --- parser events -----------------------------------------------------------

  virtual void OnParseHttpBegin() {}

  virtual void OnParseHttpComplete() {
    state_ = HTTP_COMPLETE;
    if (timer_) {
      timer_->Stop();
    }
    if (!http_should_keep_alive(&parser_)) {
      connection_->Disconnect();
    }
    const bool report = !finished_;
    finished_ = true;
    if (report) {
      Notify([this](HttpClientObserver* o) {
        o->OnResponse(this, result_code_,
                      reinterpret_cast<const unsigned char*>(response_body_.data()),
                      response_body_.size());
      });
    }
  }

  virtual void OnParseHttpStauts(int status) {
    result_code_ = status == 200 ? HTTP_RESULT_OK : HTTP_RESULT_STATUS;
  }

  virtual void OnParseHttpBody(const char* data, size_t len) { response_body_.append(data, len); }

  virtual void OnParseHttpHeader(const std::string& name, const std::string& value) {
    response_headers_.emplace(name, value);  // the first value of a name wins
  }

  HttpParserContext& context() { return context_; }
  http_parser& parser() { return parser_; }

 private:
  static std::string Str(const char* s) { return s != nullptr ? s : ""; }
  static bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
  }

  // Header names compare without regard to case (RFC 9110 5.1).
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
  };

  // Names and file names inside the quoted parameters of a part head, escaped as HTML forms do
  // (CR, LF and the quote as %0D, %0A and %22), so no text can end the head or add its own lines.
  static std::string FormEscape(const char* text) {
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
      switch (*p) {
        case '\r':
          out += "%0D";
          break;
        case '\n':
          out += "%0A";
          break;
        case '"':
          out += "%22";
          break;
        default:
          out += *p;
      }
    }
    return out;
  }

  // A boundary cannot be escaped: one that could end a line is refused.
  static bool UsableBoundary(const char* boundary) {
    const std::string b = Str(boundary);
    if (b.empty() || b.find_first_of("\r\n\"") != std::string::npos) {
      DKW_LOG_E << "http multipart part refused: bad boundary";
      return false;
    }
    return true;
  }

  void AppendFilePartHead(const char* boundary, const char* name, const char* file_name) {
    multipart_ += std::string("--") + Str(boundary) + "\r\n";
    multipart_ += std::string("Content-Disposition: form-data; name=\"") + FormEscape(name) +
                  "\"; filename=\"" + FormEscape(file_name) + "\"\r\n";
    multipart_ += "Content-Type: application/octet-stream\r\n\r\n";
  }

  void MakeConnection(int tcp_port) {
    const std::string& host = connect_host_.empty() ? host_ : connect_host_;
    connection_ = CreateTlsConnection(looper_, this, host.c_str(), tcp_port);
  }

  void ResetHttpParser() {
    http_parser_init(&parser_, HTTP_RESPONSE);
    context_ = HttpParserContext{};
    context_.owner = this;
    parser_.data = &context_;
  }

  bool DoHttpRequest(const char* method, std::string body, bool multipart) {
    response_body_.clear();
    if (!connection_) {
      https_ = url_.rfind("https", 0) == 0;
      MakeConnection(url_port_ != 0 ? url_port_ : port_);
    }
    if (state_ != HTTP_IDLE) {
      return false;
    }
    // The URL goes into the request line and the Host header.
    if (url_.find_first_of("\r\n \t") != std::string::npos ||
        host_.find_first_of("\r\n \t") != std::string::npos) {
      DKW_LOG_E << "http request refused: the url holds white space";
      return false;
    }
    multipart_flag_ = multipart;
    if (!timer_) {
      timer_ = CreateTimer(looper_, [this] { OnTimeout(); });
    } else {
      timer_->Stop();
    }
    timer_->Start(static_cast<uint64_t>(timeout_ > 0 ? timeout_ : 0), false);
    method_ = method;
    request_body_ = std::move(body);
    if (connection_->GetTcpState() == TCP_STATE_CONNECTED) {
      state_ = HTTP_SENDING;
      SendHttpRequest();
    } else {
      state_ = HTTP_CONNECTING;
      connection_->Connect();
    }
    return true;
  }

  void MakeHttpHeader(std::string& out, size_t body_len) const {
    out += method_ + " " + (target_.empty() ? std::string("/") : target_) + " HTTP/1.1\r\n";
    // The map compares names without regard to case, so a caller's "content-type" replaces the
    // default and its "host" or "content-length" never goes out beside the client's own.
    for (const auto& fixed : kFixedHeaders) {
      const std::string name = fixed[0];
      std::string value;
      if (name == "Content-Length") {
        value = std::to_string(static_cast<int32_t>(body_len));
      } else if (name == "Host") {
        value = host_;
      } else {
        auto it = request_headers_.find(name);
        value = it != request_headers_.end() ? it->second : fixed[1];
      }
      out += name + ": " + value + "\r\n";
    }
    for (const auto& [name, value] : request_headers_) {
      bool fixed_name = false;
      for (const auto& fixed : kFixedHeaders) {
        fixed_name = fixed_name || strcasecmp(name.c_str(), fixed[0]) == 0;
      }
      if (!fixed_name) {
        out += name + ": " + value + "\r\n";
      }
    }
    out += "\r\n";
  }

  void SendHttpRequest() {
    state_ = HTTP_SENDING;
    const std::string& body = multipart_flag_ ? multipart_ : request_body_;
    std::string text;
    MakeHttpHeader(text, body.size());
    // The head only: a body's secrets are known to its sender, which logs it masked (a
    // report row's PIN, for one, has no key of its own that the logger could recognise). The
    // query shows as its size: it may carry a secret under a name of its own (a code, say).
    std::string shown = text;
    const size_t query = shown.find('?');
    const size_t line_end = shown.find(" HTTP/1.1\r\n");
    if (query != std::string::npos && line_end != std::string::npos && query < line_end)
      shown.replace(query + 1, line_end - query - 1,
                    "<" + std::to_string(line_end - query - 1) + " bytes>");
    DKW_LOG_D << "http send:" << shown << "<" << body.size() << " bytes of body>";
    text += body;
    auto data = CreateNetData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    connection_->Send(std::move(data));
  }

  void ParseHttpResponse(const unsigned char* data, size_t len) {
    if (state_ < HTTP_RECEIVING) {
      state_ = HTTP_RECEIVING;
    }
    DKW_LOG_D << " httputil debug: " << len << " bytes received";  // the caller logs it masked
    if (finished_ || state_ == HTTP_COMPLETE) {
      return;  // one client carries one reply
    }
    const size_t used =
        http_parser_execute(&parser_, &settings_, reinterpret_cast<const char*>(data), len);
    if (!finished_ && (HTTP_PARSER_ERRNO(&parser_) != HPE_OK || used != len)) {
      DKW_LOG_E << "http reply rejected: "
                << http_errno_name(static_cast<http_errno>(HTTP_PARSER_ERRNO(&parser_)));
      Fail(HTTP_RESULT_BAD_REPLY);
    }
  }

  // Ends the request with a close code: reported once, then nothing more.
  void Fail(int code) {
    if (timer_) {
      timer_->Stop();
    }
    const bool report = !finished_;
    finished_ = true;
    observer_lock_->Lock();
    if (report && observer_ != nullptr) {
      HttpClientObserver* o = observer_;
      observer_ = nullptr;
      try {
        o->OnClose(this, code);
      } catch (...) {
        DKW_LOG_E << "http observer threw";
      }
    }
    observer_lock_->Unlock();
    if (connection_ && connection_->GetTcpState() != TCP_STATE_IDLE) {
      connection_->Disconnect();
    }
  }

  void OnTimeout() {
    if (finished_ || state_ == HTTP_COMPLETE) {
      return;
    }
    // The request ends here: a reply that comes later is not reported.
    Fail(HTTP_RESULT_TIMEOUT);
  }

  template <typename F>
  void Notify(F&& call) {
    observer_lock_->Lock();
    if (observer_ != nullptr) {
      try {
        call(observer_);
      } catch (...) {
        DKW_LOG_E << "http observer threw";
      }
    }
    observer_lock_->Unlock();
  }

  std::shared_ptr<Looper> looper_;
  HttpClientObserver* observer_;
  std::unique_ptr<Mutex> observer_lock_;
  http_parser parser_{};
  http_parser_settings settings_{};
  HttpParserContext context_;
  std::string host_;
  std::string connect_host_;
  std::string url_;
  std::string target_;  // the request target in origin form
  std::string method_ = "GET";
  std::string request_body_;
  std::string response_body_;
  int32_t port_ = 80;
  int url_port_ = 0;
  std::atomic<int32_t> state_{HTTP_IDLE};
  int32_t result_code_ = HTTP_RESULT_OK;
  int32_t timeout_ = 3000;
  bool multipart_flag_ = false;
  bool https_ = false;
  bool finished_ = false;
  bool closed_ = false;  // Close was called: the caller expects no more reports
  std::unique_ptr<TlsConnection> connection_;
  std::shared_ptr<Timer> timer_;
  std::map<std::string, std::string, NoCaseLess> request_headers_;
  std::string multipart_;
  std::map<std::string, std::string, NoCaseLess> response_headers_;
};

}  // namespace

std::unique_ptr<HttpClient> CreateHttpClient(std::shared_ptr<Looper> looper,
                                             HttpClientObserver* observer) {
  return std::make_unique<HttpClientImpl>(std::move(looper), observer);
}

}  // namespace lumora::base
