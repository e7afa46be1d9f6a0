// The calls before a session exists: the permission check, the RSA public key,
// the SMS code and its exchange for a login token. None sends a cookie.
#pragma once

#include "models/base/response_model.h"
#include "models/result/check_before_login_result.h"
#include "models/result/login_entity.h"
#include "tools/dio_manager.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class ImLoginHttpManamger {
 public:
  // The server's answer when `ret` is true, else none.
  static QCoro::Task<std::optional<CheckLoginResult>> checkBeforeLogin();
  // The same call with its envelope: a refusal (`ret` false from the server)
  // and a failed request look alike in the answer above.
  static QCoro::Task<ResponseModel<CheckLoginResult>> checkBeforeLoginEnvelope();

  // The key text from the key file, or downloaded into it; one callback runs.
  static QCoro::Task<void> findOrDownloadPubKey(std::function<void(const QString& key)> onKey,
                                                FailureCallback onFailure);
  static QCoro::Task<void> _downloadPubKey(std::function<void(const QString& key)> onKey,
                                           FailureCallback onFailure);

  // Asks for an SMS code; the reply's data (holding "username") or none, after
  // showing the server's message.
  static QCoro::Task<std::optional<Json>> getVerifyCode(QString userIdentity);
  // Exchanges the code for a login token (a new device token on every call).
  static QCoro::Task<std::optional<LoginEntity>> verifySmsCode(QString username, QString code);
};
