// The update check of a feed of our own: one `update` element with the package's version, its
// https address, its length in bytes and the Base64 Ed25519 signature of its bytes, e.g.
//   <update version="2.3.0" url="https://host/lumora-2.3.0.deb" length="123456"
//           signature="...88 Base64 characters..."/>
// A check reports the stages 1 found, 2 started, 3 receiving, 4 received, 5 verifying,
// 6 verified, 7 ready; the package is written (mode 0600) only after its length and signature
// matched. Any failure (feed, address, TLS, length, signature, key) ends the check with a text.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace platform::update {

struct FeedEntry {
  QString version;
  QUrl url;
  qint64 length = 0;
  QByteArray signature;  // 64 bytes
};

// Nothing (and the reason in `error`) for a feed without one well-formed `update` element, an
// address that is not https, a length that is not a positive number or a signature that is not
// 64 bytes of Base64.
std::optional<FeedEntry> ParseFeed(const QString& xml, QString* error = nullptr);
// Whether `signature` is the Ed25519 signature of `data` under the 32-byte `public_key`.
bool SignatureMatches(const QByteArray& data,
                      const QByteArray& signature,
                      const QByteArray& public_key);
// Whether `candidate` is a later version than `current` (dot-separated numbers).
bool IsNewerVersion(const QString& candidate, const QString& current);

struct UpdaterSettings {
  QByteArray public_key;    // raw 32 bytes; empty refuses every package
  QString ca_file;          // extra CA the TLS peer may chain to (empty: the system's only)
  QString download_dir;     // where the verified package is written
  QString current_version;  // the running program's
};

class FeedUpdater : public QObject {
  Q_OBJECT

 public:
  enum Stage { found = 1, started, receiving, received, verifying, verified, ready };

  explicit FeedUpdater(UpdaterSettings settings, QObject* parent = nullptr);
  ~FeedUpdater() override;

  // Checks the feed; a check in progress is abandoned.
  void check(const QString& feed_xml);
  const QString& packagePath() const { return path_; }

 signals:
  void validUpdateFound(const QString& version);
  void noUpdateFound();
  void stageReached(int stage);
  // The package is verified and written at `path`.
  void packageReady(const QString& path);
  void failed(const QString& reason);

 private:
  void fail(const QString& reason);
  void finish();

  UpdaterSettings settings_;
  QNetworkAccessManager* network_;
  QPointer<QNetworkReply> reply_;
  FeedEntry entry_;
  QByteArray data_;
  bool receiving_ = false;
  QString path_;
};

}  // namespace platform::update
