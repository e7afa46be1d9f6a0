// The navigation configuration's current values: where the servers are and how
// this window logs in. Every server call reads them at the moment of the call.
// Fetching and applying the navigation document fills them (network layer).
#pragma once

#include <QString>

#include "models/launch_ad_data.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class ClientConfig;
class QUrl;

enum class LoginType { sms, password };

class ZorviNavConfig {
 public:
  static inline QString host;
  static inline int port = 0;
  static inline QString domain;
  static inline QString httpurl;
  static inline QString javaurl;
  static inline QString fileurl;
  static inline QString leaderurl;
  static inline QString mobileurl;
  static inline QString newSearchurl;
  static inline std::optional<QString> shareurl;
  static inline QString pubkey;
  static inline QString loginFail;
  static inline long long messageForward = 0;
  static inline int rsaEncodeType = 0;
  // Code login until a navigation document is applied.
  static inline LoginType loginType = LoginType::sms;

  // --- The document: fetch, check, apply, cache (zorvi_nav_config.cpp) ---

  static ZorviNavConfig& _instance();

  // Fetches the document from the navigation URL, applies it and stores it
  // under "navData"; `success` runs after the store, `failure` when the fetch
  // fails or the document does not apply (nothing is stored then).
  QCoro::Task<void> updateNavConfig(std::function<void()> success, std::function<void()> failure);
  // Switches to the test (true) or production navigation URL and fetches from it.
  QCoro::Task<void> updateNavConfigTemp(bool useTest);
  // Parses and applies a document; false (with the reason) when it is refused,
  // in which case nothing was applied.
  bool _configNav(const QString& text, QString* error = nullptr);
  // The stored navigation URL, or the production one when none is stored.
  static QString navigationUrl();

  // The user's client configuration, as the server last sent it.
  static std::optional<ClientConfig>& clientConfig();

  // The launch-ad record (see mergeLaunchData).
  static inline std::optional<LaunchAdData> launchAdData;
  static inline bool launchDataLoaded = false;
  static inline bool navConfigApplied = false;
  // The callbacks of the last updateNavConfig.
  static inline std::function<void()> updateNavSuccessConfig = [] {};
  static inline std::function<void()> updateNavFailureConfig = [] {};

  QCoro::Task<void> mergeLaunchData(bool fromDocument, std::optional<LaunchAdData> record);
  QCoro::Task<void> downloadAndSaveImage(QString url);
  QCoro::Task<bool> imageIsCached(QString url);

  // Applies the stored document and takes up the stored launch-ad record (at
  // creation; the start-up calls it again once the preferences are open).
  void restoreFromPreferences();
  // Back to the built-in values (tests; a new window starts this way).
  static void resetForTest();
  // The hosts of the configured servers (lower case, no duplicates): the
  // pages there are the company's own.
  static QStringList serverHosts();
  // The origins of the configured servers: "scheme://host:port", lower case, the port given
  // also where the scheme's default applies.
  static QStringList serverOrigins();
  // The origin of `url` in the same form; empty for an address without scheme or host.
  static QString originOf(const QUrl& url);

 private:
  ZorviNavConfig();
  void onNavBody(const QString& body);
  void onNavFailure(int code, const QString& message);
};
