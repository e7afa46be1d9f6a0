#include "platform/update/feed_updater.h"

#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QVersionNumber>
#include <QXmlStreamReader>
#include <memory>

namespace platform::update {

std::optional<FeedEntry> ParseFeed(const QString& xml, QString* error) {
  auto refuse = [error](const QString& why) -> std::optional<FeedEntry> {
    if (error)
      *error = why;
    return std::nullopt;
  };
  QXmlStreamReader r(xml);
  std::optional<FeedEntry> entry;
  while (!r.atEnd()) {
    r.readNext();
    if (!r.isStartElement() || r.name() != QLatin1String("update"))
      continue;
    if (entry)
      return refuse(QStringLiteral("more than one update element"));
    const QXmlStreamAttributes a = r.attributes();
    FeedEntry e;
    e.version = a.value(QLatin1String("version")).toString();
    e.url = QUrl(a.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    bool ok = false;
    e.length = a.value(QLatin1String("length")).toLongLong(&ok);
    const QByteArray::FromBase64Result sig = QByteArray::fromBase64Encoding(
        a.value(QLatin1String("signature")).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (e.version.isEmpty() || QVersionNumber::fromString(e.version).isNull())
      return refuse(QStringLiteral("no version"));
    if (!e.url.isValid() || e.url.scheme() != QLatin1String("https") || e.url.host().isEmpty())
      return refuse(QStringLiteral("the package address is not https"));
    if (!ok || e.length <= 0)
      return refuse(QStringLiteral("no package length"));
    if (sig.decodingStatus != QByteArray::Base64DecodingStatus::Ok || sig.decoded.size() != 64)
      return refuse(QStringLiteral("no signature"));
    e.signature = sig.decoded;
    entry = e;
  }
  if (r.hasError())
    return refuse(QStringLiteral("the feed is not XML: %1").arg(r.errorString()));
  if (!entry)
    return refuse(QStringLiteral("no update element"));
  return entry;
}

bool SignatureMatches(const QByteArray& data,
                      const QByteArray& signature,
                      const QByteArray& public_key) {
  if (public_key.size() != 32 || signature.size() != 64)
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.constData()),
                                  32),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                          64, reinterpret_cast<const unsigned char*>(data.constData()),
                          static_cast<size_t>(data.size())) == 1;
}

bool IsNewerVersion(const QString& candidate, const QString& current) {
  return QVersionNumber::compare(QVersionNumber::fromString(candidate),
                                 QVersionNumber::fromString(current)) > 0;
}

FeedUpdater::FeedUpdater(UpdaterSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), network_(new QNetworkAccessManager(this)) {}

FeedUpdater::~FeedUpdater() {
  if (reply_)
    reply_->abort();
}

void FeedUpdater::fail(const QString& reason) {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
  data_.clear();
  emit failed(reason);
}

void FeedUpdater::check(const QString& feed_xml) {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
  data_.clear();
  receiving_ = false;
  path_.clear();
  QString error;
  std::optional<FeedEntry> entry = ParseFeed(feed_xml, &error);
  if (!entry) {
    fail(error);
    return;
  }
  if (!IsNewerVersion(entry->version, settings_.current_version)) {
    emit noUpdateFound();
    return;
  }
  entry_ = *entry;
  emit validUpdateFound(entry_.version);
  emit stageReached(found);
  if (settings_.public_key.size() != 32) {
    fail(QStringLiteral("no update key is set"));
    return;
  }
  QNetworkRequest request(entry_.url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!settings_.ca_file.isEmpty()) {
    QList<QSslCertificate> cas = tls.caCertificates();
    cas += QSslCertificate::fromPath(settings_.ca_file);
    tls.setCaCertificates(cas);
  }
  request.setSslConfiguration(tls);
  reply_ = network_->get(request);
  emit stageReached(started);
  connect(reply_, &QNetworkReply::readyRead, this, [this] {
    data_ += reply_->readAll();
    if (!receiving_) {
      receiving_ = true;
      emit stageReached(receiving);
    }
    if (data_.size() > entry_.length)
      fail(QStringLiteral("the package is longer than the feed says"));
  });
  connect(reply_, &QNetworkReply::finished, this, &FeedUpdater::finish);
}

void FeedUpdater::finish() {
  QNetworkReply* reply = reply_;
  if (!reply)
    return;
  reply->deleteLater();
  data_ += reply->readAll();
  if (reply->error() != QNetworkReply::NoError) {
    fail(QStringLiteral("the package did not come: %1").arg(reply->errorString()));
    return;
  }
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status != 200) {
    fail(QStringLiteral("the package server answered %1").arg(status));
    return;
  }
  emit stageReached(received);
  if (data_.size() != entry_.length) {
    fail(QStringLiteral("the package has %1 bytes, the feed says %2")
             .arg(data_.size())
             .arg(entry_.length));
    return;
  }
  emit stageReached(verifying);
  if (!SignatureMatches(data_, entry_.signature, settings_.public_key)) {
    fail(QStringLiteral("the package's signature does not match"));
    return;
  }
  emit stageReached(verified);
  const QString name = QFileInfo(entry_.url.path()).fileName();
  if (name.isEmpty() || !QDir().mkpath(settings_.download_dir)) {
    fail(QStringLiteral("no place for the package"));
    return;
  }
  const QString path = QDir(settings_.download_dir).filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      f.write(data_) != data_.size()) {
    fail(QStringLiteral("the package could not be written"));
    return;
  }
  f.close();
  data_.clear();
  path_ = path;
  emit stageReached(ready);
  emit packageReady(path);
}

}  // namespace platform::update
