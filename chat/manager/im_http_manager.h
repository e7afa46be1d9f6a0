// The IM server's REST calls. This file holds the file-server calls (the second
// upload route, the sticker configuration) and the feedback mail.
#pragma once

#include "tools/dio_manager.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class ImHttpManager {
 public:
  // Stores a local file again under a new address ("/file/v4/upload/file.belmo").
  static void uploadFile(const QString& filePath,
                         const QString& extension,
                         std::function<void(const QString& url)> success,
                         FailureCallback failure);

  // Mails the uploaded log's address to support; true when the server took it.
  static QCoro::Task<bool> sendFeedbackEmail(QString logUrl,
                                             std::optional<QString> message = std::nullopt);
};
