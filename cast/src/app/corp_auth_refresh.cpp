#include "app/corp_auth_refresh.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include "app/app_log.h"
#include "app/ccm_rsa.h"
#include "app_sender/app_manager.h"
#include "app_sender/app_util.h"
#include "base/net/net_settings.h"
#include "dkw/base_adapter.h"

namespace lumora::app {

namespace {
const char kCorpAuthSource[] = "src/app/mac/Lumora/Lumora/AppDelegate";
}

CorpAuthRefresh::CorpAuthRefresh(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {}

std::string CorpAuthRefresh::NewNonce() {
  // Two random bytes (the facade gives them as hex text), drawn again above the last whole
  // multiple of 10000 so no value is likelier than another; empty when the source fails.
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::string hex = baseadapter::SecureRandomHex(2);
    if (hex.size() != 4 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return std::string();
    const unsigned long v = std::stoul(hex, nullptr, 16);
    if (v < 60000)
      return std::to_string(v % 10000);
  }
  return std::string();
}

void CorpAuthRefresh::getCorpAuth(const std::string& corp_id, Completion done) {
  auto fail = [done] { QTimer::singleShot(0, [done] { done(-1, std::nullopt); }); };
  const ::app::sender::AppManager* flow = ::app::sender::AppManager::getInstance();
  const std::string url = ::app::sender::GetCorpAuthUrl(flow->env);
  auto key =
      CCMKeyLoader::loadX509PEMPublicKey(::app::sender::GetAppSenderSettings().corp_auth_pub_key);
  if (url.empty() || !key) {
    APP_LOG(6, kCorpAuthSource) << "company-auth request: no address or key set";
    fail();
    return;
  }
  const std::string nonce = NewNonce();
  if (nonce.empty()) {
    fail();
    return;
  }
  QJsonObject inner{{"corp_id", QString::fromStdString(corp_id)},
                    {"nonce", QString::fromStdString(nonce)}};
  std::optional<std::string> sealed = CCMCryptor::encryptData(
      QJsonDocument(inner).toJson(QJsonDocument::Indented).toStdString(), *key);
  if (!sealed) {
    fail();
    return;
  }
  QJsonObject body{{"corp_id", QString::fromStdString(corp_id)},
                   {"nonce", QString::fromStdString(nonce)},
                   {"ticket", QString::fromStdString(CCMBase64::base64StringFromData(*sealed))}};
  QNetworkRequest request{QUrl(QString::fromStdString(url))};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setTransferTimeout(kTimeoutMs);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  const std::string ca = base::GetNetSettings().tls_ca_file;
  if (!ca.empty()) {
    QList<QSslCertificate> cas = tls.caCertificates();
    cas += QSslCertificate::fromPath(QString::fromStdString(ca));
    tls.setCaCertificates(cas);
  }
  request.setSslConfiguration(tls);
  APP_LOG(5, kCorpAuthSource) << "company-auth request for " << corp_id;
  QNetworkReply* reply =
      network_->post(request, QJsonDocument(body).toJson(QJsonDocument::Indented));
  connect(reply, &QNetworkReply::finished, this, [reply, done] {
    reply->deleteLater();
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    const QJsonObject o = doc.object();
    if (reply->error() != QNetworkReply::NoError || !doc.isObject() || !o.contains("result") ||
        !o.contains("retcode")) {
      done(-1, std::nullopt);
      return;
    }
    const QJsonValue result = o.value("result");
    done(o.value("retcode").toInt(-1),
         result.isString()
             ? std::optional<std::string>(result.toString().toStdString())
             : std::optional<std::string>(QJsonDocument(result.toObject()).toJson().toStdString()));
  });
}

void CorpAuthRefresh::onTimerGetCorpAuth(const std::string& corp_id,
                                         std::function<void(const std::string&)> apply) {
  if (getting_)
    return;
  getting_ = true;
  QPointer<CorpAuthRefresh> self(this);
  getCorpAuth(corp_id, [self, apply](int code, const std::optional<std::string>& result) {
    if (!self)
      return;
    self->getting_ = false;
    if (code == 0 && result && apply)
      apply(*result);
  });
}

}  // namespace lumora::app
