#include "manager/im_file_net_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_http_manager.h"
#include "manager/session_services.h"
#include "models/zorvi_base_info.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "tools/file_util.h"
#include "tools/one_shot.h"
#include "tools/uuid_v1.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/text_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <stdexcept>

namespace {
QString pct(const QString& v) {
  return QString::fromLatin1(QUrl::toPercentEncoding(v));
}
}  // namespace

QHash<QString, int> UploadingMessages::counts_;

UploadingMessages::Mark::Mark(QString msgid) : msgid_(std::move(msgid)) {
  if (msgid_.isEmpty())
    return;
  ++counts_[msgid_];
  holding_ = true;
}

UploadingMessages::Mark::~Mark() {
  release();
}

void UploadingMessages::Mark::release() {
  if (!holding_)
    return;
  holding_ = false;
  auto it = counts_.find(msgid_);
  if (it != counts_.end() && --it.value() <= 0)
    counts_.erase(it);
}

std::shared_ptr<UploadingMessages::Mark> UploadingMessages::hold(const QString& msgid) {
  return std::make_shared<Mark>(msgid);
}

bool UploadingMessages::contains(const QString& msgid) {
  return counts_.contains(msgid);
}

QStringList UploadingMessages::ids() {
  return counts_.keys();
}

QString FileNetManager::fileCookie() {
  const auto& info = ZorviBaseInfo::_instance();
  return QStringLiteral("p_user=") + info.userName + QStringLiteral(";") +
         QStringLiteral("q_ckey=") + info.thirdPartKeyWithValue();
}

QString FileNetManager::uploadName(const QString& hash,
                                   const QString& extension,
                                   const QString& filePath) {
  QString ext = extension;
  if (ext.size() < 2)
    ext = FileUtil::contentTypeForFile(filePath);
  if (!ext.contains('.'))
    ext = QStringLiteral(".") + ext;
  return hash + ext;
}

std::int64_t FileNetManager::sizeInMegabytes(std::int64_t bytes) {
  constexpr std::int64_t mb = 1024 * 1024;
  return (bytes + mb - 1) / mb;
}

QString FileNetManager::freeFileName(const QString& path) {
  if (!QFileInfo::exists(path))
    return path;
  const QFileInfo info(path);
  const QString folder = info.path();
  QString base = info.completeBaseName();
  const QString ext = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
  static const QRegularExpression numbered(QStringLiteral("^(.*)\\((\\d{1,9})\\)$"));
  qint64 counter = 1;
  if (const auto m = numbered.match(base); m.hasMatch()) {
    base = m.captured(1);
    counter = m.captured(2).toLongLong() + 1;
  }
  QString candidate;
  do {
    candidate = folder + "/" + base + "(" + QString::number(counter++) + ")" + ext;
  } while (QFileInfo::exists(candidate));
  return candidate;
}

void FileNetManager::uploadFile(const QString& filePath,
                                const QString& extension,
                                std::function<void(const QString&)> success,
                                FailureCallback failure,
                                ProgressCallback uploadProgressCallback) {
  const QFileInfo info(filePath);
  QFile probe(filePath);
  if (!info.isFile() || !probe.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read the file to upload");
  probe.close();
  if (info.size() > kMaxUploadBytes) {
    Log::w(QStringLiteral("upload refused: ") + QString::number(info.size()) +
           QStringLiteral(" bytes, above the bound"));
    if (failure)
      failure(-1, QStringLiteral("文件大小超过320M，无法上传"));
    return;
  }
  // The whole file is read for its digest: on a worker, so a large file never holds up the
  // caller's (the window's) thread; the upload goes on here once it is known.
  platform::async::spawn(
      [filePath, extension, info, success = std::move(success), failure = std::move(failure),
       uploadProgressCallback = std::move(uploadProgressCallback)]() -> QCoro::Task<void> {
        auto& clock = platform::async::Clock::current();
        const std::int64_t started = clock.nowMs();
        // The worker only reads: a log line from it would race the window's thread.
        QFuture<QString> digest =
            QtConcurrent::run([path = filePath]() { return FileUtil::readFileMd5(path); });
        const QString read = co_await digest;
        const QString hash = FileUtil::fileMd5Read(read);
        if (hash.isEmpty()) {
          Log::w(QStringLiteral("upload refused: the file could not be read for its digest"));
          if (failure)
            failure(-1, QStringLiteral("文件读取失败，无法上传"));
          co_return;
        }
        Log::d(QStringLiteral("上传文件md5 key:") + hash + QStringLiteral(", time:") +
               QString::number(clock.nowMs() - started) + QStringLiteral(" , filePath: ") +
               filePath);
        startUpload(filePath, extension, info, hash, success, failure, uploadProgressCallback);
      });
}

void FileNetManager::startUpload(const QString& filePath,
                                 const QString& extension,
                                 const QFileInfo& info,
                                 const QString& hash,
                                 std::function<void(const QString&)> success,
                                 FailureCallback failure,
                                 ProgressCallback uploadProgressCallback) {
  const QString name = uploadName(hash, extension, filePath);
  const std::int64_t size = sizeInMegabytes(info.size());
  const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::fileurl +
                                                   QStringLiteral("/file/v3/upload/img")) +
                      QStringLiteral("&size=") + QString::number(size) + QStringLiteral("&name=") +
                      pct(name) + QStringLiteral("&key=") + hash;
  Log::d(QStringLiteral("上传文件url: ") + url);
  DioManager::instance().uploadFile<QString>(
      url, filePath, std::nullopt, {{QStringLiteral("Cookie"), fileCookie()}},
      [uploadProgressCallback](std::int64_t sent, std::int64_t total) {
        if (uploadProgressCallback)
          uploadProgressCallback(sent, total);
        Log::f(QStringLiteral("total : ") + QString::number(total) +
               QStringLiteral(", update  progress : ") + QString::number(sent) +
               QStringLiteral(", percent: ") + QString::number(sent * 100.0 / total) + "%");
      },
      [success](std::optional<QString> data) {
        if (success)
          success(data.value_or(QString()));
      },
      failure, false);
}

void FileNetManager::downloadFile(const QString& url,
                                  FailureCallback failure,
                                  std::function<void(const QString&)> success,
                                  std::shared_ptr<CancelToken> cancelToken,
                                  ProgressCallback downloadFileProgressCallBack,
                                  std::optional<QString> fileName,
                                  std::optional<QString> targetDirectory) {
  // A name from outside never leaves its folder.
  const QString name = fileName ? FileUtil::safeFileName(*fileName) : uuidV1Hex();
  QString dest;
  if (targetDirectory && !targetDirectory->isEmpty()) {
    dest = *targetDirectory;
    if (!dest.endsWith('/'))
      dest += '/';
    dest += name;
  } else {
    dest = FileUtil::downloadFilePathWithName(name);
  }
  dest = freeFileName(dest);
  DioManager::instance().downloadFile(JidParseUtil::fillUrlWithNavconfig(url), dest, cancelToken,
                                      downloadFileProgressCallBack, failure,
                                      {{QStringLiteral("Cookie"), fileCookie()}}, success);
}

QCoro::Task<void> FileNetManager::sendLogFile() {
  auto& services = SessionServices::current();
  const QString waiting = QStringLiteral("发送日志中，请稍等...");
  const QString failed = QStringLiteral("发送日志失败，请重新尝试");
  // The outcome replaces the waiting line, which would otherwise outlast it on top of it.
  const auto tell = [&services, waiting](const QString& outcome) {
    services.endToast(waiting);
    services.showToast(outcome, 2000);
  };
  try {
    services.showToast(waiting, 5000);
    const QString zip = co_await services.zipAllLogFile();
    if (!QFileInfo::exists(zip)) {
      Log::f(QStringLiteral("文件不存在 path : ") + zip);
      co_return;
    }
    OneShot<std::optional<QString>> uploaded;
    uploadFile(
        zip, QStringLiteral("zip"), [uploaded](const QString& u) { uploaded.set(u); },
        [uploaded](int, const QString&) { uploaded.set(std::nullopt); });
    const std::optional<QString> address = co_await uploaded;
    if (!address) {
      tell(failed);
      co_return;
    }
    Log::d(QStringLiteral("文件地址 ") + *address);
    if (!address->isEmpty()) {
      const bool mailed = co_await ImHttpManager::sendFeedbackEmail(*address);
      QFile::remove(zip);
      // A mail the server did not take is no success.
      tell(mailed ? QStringLiteral("发送日志成功，感谢反馈") : failed);
    }
  } catch (const std::exception& e) {
    services.captureError(QString::fromUtf8(e.what()));
    tell(QString::fromUtf8(e.what()));
  }
}
