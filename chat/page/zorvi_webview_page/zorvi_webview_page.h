// The in-app web page ("page/zorviWebviewPage", arguments {"url", "todo_msg"}):
// one address in an embedded web engine view with the JavaScript bridge, its
// named channels answered by scripts run in the page. The bridge answers only
// while the view shows https on one of the company's servers.
#pragma once

#include "tools/file_util.h"

#include "platform/pages/page.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QGeoPositionInfo;
class QGeoPositionInfoSource;
class QObject;
class QWebEngineView;

// The web view's controller, delivered once the view exists; every use waits for it.
struct ZorviWebviewController {
  QPointer<QWebEngineView> view;
  bool completed = false;
  std::vector<std::function<void(QWebEngineView*)>> waiting;
  void whenReady(std::function<void(QWebEngineView*)> use);
  void complete(QWebEngineView* v);
};

// The running position updates of a page.
struct ZorviPositionSubscription {
  QPointer<QGeoPositionInfoSource> source;
  void cancel();
};

struct ZorviWebviewState {
  QString url;
  QString title;
  bool isHideBar = false;
  bool enableFooter = true;
  bool enableShareButton = true;
  QVariant todoMsg;  // the "todo_msg" argument as given
  std::shared_ptr<ZorviPositionSubscription> positionSubscription;
  std::shared_ptr<ZorviWebviewController> webViewController =
      std::make_shared<ZorviWebviewController>();
  QString userAgent;

  ZorviWebviewState clone() const { return *this; }
};

namespace ZorviWebviewAction {
inline constexpr const char* action = "ZorviWebviewAction.action";
inline constexpr const char* setTitle = "ZorviWebviewAction.setTitle";
inline constexpr const char* updateUrl = "ZorviWebviewAction.updateUrl";
inline constexpr const char* enableFooter = "ZorviWebviewAction.enableFooter";
inline constexpr const char* enableShareButton = "ZorviWebviewAction.enableShareButton";
inline constexpr const char* getTitle = "ZorviWebviewAction.getTitle";
inline constexpr const char* forwardMsg = "ZorviWebviewAction.forwardMsg";
inline constexpr const char* refresh = "ZorviWebviewAction.refresh";
inline constexpr const char* getLocation = "ZorviWebviewAction.getLocation";
inline constexpr const char* evaluateJavascript = "ZorviWebviewAction.evaluateJavascript";
}  // namespace ZorviWebviewAction

class ZorviWebviewActionCreator {
 public:
  static platform::pages::Action action();
  static platform::pages::Action setTitle(QString title);
  static platform::pages::Action updateUrl(QString url);
  static platform::pages::Action enableFooter(bool on);
  static platform::pages::Action enableShareButton(bool on);
  static platform::pages::Action getTitle();
  static platform::pages::Action forwardMsg(QString text);
  static platform::pages::Action refresh();
  static platform::pages::Action getLocation();
  static platform::pages::Action evaluateJavascript(QString script);
};

class ZorviWebviewPage {
 public:
  static constexpr const char* kRoute = "page/zorviWebviewPage";
  static constexpr const char* kUserAgent = "Zorvi-Mac";

  static std::shared_ptr<platform::pages::Page<ZorviWebviewState>> create();
  static ZorviWebviewState initState(const QVariantMap& arguments);
  // "WebView-Url=" and "CALENDAR" or "TODO" for the configured calendar and
  // to-do list pages, else the address itself.
  static QString loadTransactionName(const QString& url);

  // The 17 channels of the bridge, in their order.
  static const QStringList& channelNames();

  // What a navigation the view is about to make comes to.
  enum class Navigation { navigate, prevent, goBack, close, dispatcher };
  static Navigation navigationDecision(const QString& address, bool canGoBack);

  // The picker's answer for the page ("File Select Fail" without a file).
  static QByteArray fileAnswer(const std::optional<ZVFile>& file, const QString& messageId);
  // The call of page function `name` with `argumentJson` as it stands; none for
  // a name that is not a plain dotted identifier.
  static std::optional<QString> pageCall(const QString& name, const QString& argumentJson);
  // The location answer {ret, errorCode, errorMsg, data} as JSON text.
  static QByteArray locationAnswer(bool ret,
                                   int errorCode,
                                   const QString& errorMsg,
                                   const QGeoPositionInfo* position);

  // Where positions come from (tests put an NMEA source in); an empty function
  // goes back to the system's. A null source means the service is unavailable.
  using PositionSourceFactory = std::function<QGeoPositionInfoSource*(QObject* parent)>;
  static void setPositionSourceFactory(PositionSourceFactory factory);
  // The time limit of a current-position request (8 s unless set).
  static void setPositionTimeoutMs(int ms);
  // The pickers of "getNativeFile" and "selectImage" (tests put their own in).
  static void setFilePickers(std::function<std::optional<ZVFile>()> file,
                             std::function<std::optional<ZVFile>()> image);
};

void registerZorviWebviewPage();
