// Uploads to and downloads from the company's file server: uploads are named by
// their content's MD5, every transfer carries the session cookies, downloads
// get a free local name, and the zipped logs can be sent for support.
#pragma once

#include "tools/dio_manager.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class FileNetManager {
 public:
  // Files above this are refused (the chat's own file bound, 320 MiB).
  static constexpr std::int64_t kMaxUploadBytes = 335544320;

  // Uploads a local file; `success` gets the stored file's address. Throws
  // std::runtime_error when the file cannot be read (no request is made); a
  // file above the bound goes to `failure` with a message for the user. The
  // digest is computed on a worker: everything after it runs later, on this
  // thread's loop.
  static void uploadFile(const QString& filePath,
                         const QString& extension,
                         std::function<void(const QString& url)> success,
                         FailureCallback failure,
                         ProgressCallback uploadProgressCallback = nullptr);

  // Downloads an address (absolute, or a path on the file server) to a local
  // file; an existing file is never overwritten: "name(1).ext" and on.
  static void downloadFile(const QString& url,
                           FailureCallback failure,
                           std::function<void(const QString& path)> success,
                           std::shared_ptr<CancelToken> cancelToken = nullptr,
                           ProgressCallback downloadFileProgressCallBack = nullptr,
                           std::optional<QString> fileName = std::nullopt,
                           std::optional<QString> targetDirectory = std::nullopt);

  // Zips the log files, uploads them and mails their address to support.
  static QCoro::Task<void> sendLogFile();

  // The upload's name: hash + extension (".png", a lone "." when none is known).
  static QString uploadName(const QString& hash, const QString& extension, const QString& filePath);
  // Size in whole megabytes, rounded up.
  static std::int64_t sizeInMegabytes(std::int64_t bytes);
  // `path` itself when free, else the first free "base(n).ext" beside it.
  static QString freeFileName(const QString& path);
  // "p_user=<user>;q_ckey=<value>"
  static QString fileCookie();

 private:
  // The upload itself, once the digest is known.
  static void startUpload(const QString& filePath,
                          const QString& extension,
                          const class QFileInfo& info,
                          const QString& hash,
                          std::function<void(const QString& url)> success,
                          FailureCallback failure,
                          ProgressCallback uploadProgressCallback);
};

// Messages whose file or pictures are still on their way to the file server.
// A send path holds a mark from writing the message's "sending" row until the
// message manager holds the message (queued or sent) or the upload failed;
// the login's sweep of "sending" rows leaves marked messages alone.
class UploadingMessages {
 public:
  // One message's hold on the registry. It lets go once: at release(), or at
  // the latest when it is destroyed (a thrown or dropped upload).
  class Mark {
   public:
    explicit Mark(QString msgid);
    ~Mark();
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    void release();

   private:
    QString msgid_;
    bool holding_ = false;
  };

  // A mark the upload's callbacks can share; an empty id marks nothing.
  static std::shared_ptr<Mark> hold(const QString& msgid);
  static bool contains(const QString& msgid);
  static QStringList ids();

 private:
  // Id -> marks held: a message may have several pictures uploading.
  static QHash<QString, int> counts_;
};
