// Uploads to and downloads from the company's file server: uploads are named by
// their content's MD5, every transfer carries the session cookies, downloads
// get a free local name, and the zipped logs can be sent for support.
#pragma once

#include "tools/dio_manager.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class FileNetManager {
 public:
  // Uploads a local file; `success` gets the stored file's address. Throws
  // std::runtime_error when the file cannot be read (no request is made).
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
};
