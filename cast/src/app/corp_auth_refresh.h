// The application's own company-authorisation request: POST {"corp_id", "nonce", "ticket"}
// to the company-auth server's "/tools/get_corp_auth_secure" (the start-up flow's address and
// public key settings), the ticket being the pretty-printed {"corp_id", "nonce"} sealed with
// that X.509 key (PKCS #1 v1.5) in Base64; the nonce is a decimal 0-9999 from the secure
// random source. The reply's "retcode" and "result" reach the callback, -1 and nothing for
// any failure. The ticket is never logged. Nothing in the program starts a refresh.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace lumora::app {

class CorpAuthRefresh : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTimeoutMs = 3000;
  using Completion = std::function<void(int code, const std::optional<std::string>& result)>;

  explicit CorpAuthRefresh(QObject* parent = nullptr);
  // The request for `corp_id`; `done` runs on the main thread.
  void getCorpAuth(const std::string& corp_id, Completion done);
  // The refresh step: nothing while one is in flight; a success hands the result to `apply`.
  void onTimerGetCorpAuth(const std::string& corp_id,
                          std::function<void(const std::string&)> apply);
  bool gettingCorpAuth() const { return getting_; }
  // The nonce's form: a decimal text of 0 to 9999.
  static std::string NewNonce();

 private:
  QNetworkAccessManager* network_;
  bool getting_ = false;
};

}  // namespace lumora::app
