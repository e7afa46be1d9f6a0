// App's end of the bridge channel "com.mbelmo.vantleZorvi/common_bridge": the
// calls App makes of the desktop plug-in, and the table of inbound calls,
// answered only while a user is signed in. The plug-in answers in the main
// window only, so in every other window the waiting calls fail.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <stdexcept>

namespace platform::channel {
struct MethodCall;
class MethodChannel;
class Messenger;
}  // namespace platform::channel

// One inbound method.
class BridgeModule {
 public:
  virtual ~BridgeModule() = default;
  virtual QCoro::Task<QVariant> handleBridge(platform::channel::MethodCall call) = 0;
};

// An inbound name outside the table.
class BridgeMethodNotFound : public std::runtime_error {
 public:
  BridgeMethodNotFound() : std::runtime_error("not found method response") {}
};

class CommonBridgeManager {
 public:
  static constexpr const char* kChannel = "com.mbelmo.vantleZorvi/common_bridge";
  // A window's one messenger carries both directions; App's end answers the
  // native senders under its own key, so the plug-in's handler of kChannel stays.
  static constexpr const char* kInboundChannel = "com.mbelmo.vantleZorvi/common_bridge:app";

  // Installs the inbound dispatcher on the window's messenger (once per window).
  static void registerBridgeChannel();
  static platform::channel::MethodChannel channel();
  // Tests: the messenger `channel()` uses instead of the window's (null: the window's).
  static void setMessengerForTest(platform::channel::Messenger* messenger);

  // The inbound table (eleven rows), made on first use.
  static const std::map<QString, std::shared_ptr<BridgeModule>>& mBridgeHandlers();
  // Runs an inbound call: unknown names throw BridgeMethodNotFound; while
  // nobody is signed in the answer is null.
  static QCoro::Task<QVariant> dispatchBridgeCall(platform::channel::MethodCall call);

  // --- Outbound ---
  // Throws the channel's error in a window without the plug-in.
  static QCoro::Task<QStringList> enumProcess();
  static void setVantleWindow();
  static void setWindowSize(bool resizable, int width, int height);
  static QCoro::Task<int> getCurrentScreenIndex();
  static QCoro::Task<QPointF> getCurrentMouseP();
  static QCoro::Task<QString> getFileMd5(QString path);
  static QCoro::Task<bool> locateFile(QString fileUri);
  static QCoro::Task<bool> requestUserAttention();
  static QCoro::Task<bool> cancelUserAttentionRequest();
  // Starts the casting program; false when the plug-in says it is not there.
  static QCoro::Task<bool> openmivro();
  static void multipleOpen();
  static QCoro::Task<bool> syncCookie();
  // Sends the ten session cookies to the plug-in and the web views (values
  // never logged). The cookie domain is a setting ("ZORVI_COOKIE_DOMAIN").
  static void syncQCKeyCookie();
  static QVariantList cookieRecords();
  static QString cookieDomain();
  // Whether a configured server lies in the cookie domain: only then do the
  // web views get the session's records.
  static bool cookieDomainHoldsServer();
  // Nothing opens a local file in another application yet; a remote or
  // empty path asks the user to download the file first.
  static void sendFileToOtherApp(const QString& path);

  // The native answer of "getCurrentMouseP" (a list [x, y] in the desktop's
  // coordinates, origin at the bottom-left of the screen at the origin, y
  // upwards) in the app's coordinates (top-left origin, y downwards), given the
  // screens' frames in the app's coordinates. Flipped about the screen at the
  // origin, which holds for every screen the pointer may be on; without such a
  // screen the screen under the pointer is taken. Never "not a number".
  static QPointF mousePositionFrom(const QVariant& answer, const QList<QRectF>& screens);
};
