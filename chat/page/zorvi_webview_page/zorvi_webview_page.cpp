#include "page/zorvi_webview_page/zorvi_webview_page.h"

#include "common/zorvi_nav_config.h"
#include "generated/l10n.h"
#include "main/app_navigator.h"
#include "main/startup.h"
#include "manager/im_database_manager.h"
#include "manager/todo_manager.h"
#include "models/client_config_entity.h"
#include "models/conversation.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/zorvi_base_info.h"
#include "models/zv_message_model.h"
#include "page/forward_select_page/forward_select_page.h"
#include "page/zorvi_webview_page/zorvi_js_channel.h"
#include "provider/chat_convert.h"
#include "provider/dialogue_provider.h"
#include "routers_config/route_config.h"
#include "tools/net_settings.h"
#include "tools/one_shot.h"
#include "tools/scheme_utils.h"
#include "tools/vantle_device_info.h"
#include "utils/common_dialog.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/message_util.h"
#include "utils/toast_utils.h"
#include "views/common_appbar.h"

#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"
#include "platform/navigator/navigator.h"
#include "platform/tlsverify/chain_verifies.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <nlohmann/json.hpp>

#include <cmath>

using platform::pages::Action;
using platform::pages::makeAction;
using ZwvState = ZorviWebviewState;
using ZwvCtx = platform::pages::Context<ZorviWebviewState>;
namespace ZWA = ZorviWebviewAction;

namespace {

ZorviWebviewPage::PositionSourceFactory& zwvPositionFactory() {
  static ZorviWebviewPage::PositionSourceFactory f;
  return f;
}
int& zwvPositionTimeout() {
  static int ms = 8000;
  return ms;
}
std::function<std::optional<ZVFile>()>& zwvFilePicker() {
  static std::function<std::optional<ZVFile>()> f;
  return f;
}
std::function<std::optional<ZVFile>()>& zwvImagePicker() {
  static std::function<std::optional<ZVFile>()> f;
  return f;
}

// A JSON text safe inside a script: the two line separators JSON allows raw
// are escaped, as a script parser does not.
QString zwvScriptSafe(QString json) {
  json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
  json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
  return json;
}

QString zwvJsString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return zwvScriptSafe(QString::fromUtf8(array.mid(1, array.size() - 2)));
}

QGeoPositionInfoSource* zwvMakeSource(QObject* parent) {
  if (const auto& f = zwvPositionFactory())
    return f(parent);
  return QGeoPositionInfoSource::createDefaultSource(parent);
}

// The engine's profile of the in-app pages: off the record, the client's user
// agent and the web channel's script with the bridge's channels as globals.
QWebEngineProfile* zwvProfile() {
  static QPointer<QWebEngineProfile> profile;
  if (profile)
    return profile;
  profile = new QWebEngineProfile(qApp);
  profile->setHttpUserAgent(QString::fromLatin1(ZorviWebviewPage::kUserAgent));
  QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString source;
  if (js.open(QIODevice::ReadOnly))
    source = QString::fromUtf8(js.readAll());
  QWebEngineScript script;
  script.setName(QStringLiteral("zorvi-inapp-bridge"));
  script.setSourceCode(
      source + QStringLiteral("\n;(function(){if(typeof qt==='undefined'||!qt.webChannelTransport)"
                              "return;new QWebChannel(qt.webChannelTransport,function(ch){"
                              "for(var n in ch.objects){window[n]=ch.objects[n];}"
                              "document.dispatchEvent(new Event('zorviChannelsReady'));});})();"));
  script.setInjectionPoint(QWebEngineScript::DocumentReady);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  profile->scripts()->insert(script);
  QObject::connect(
      profile, &QWebEngineProfile::downloadRequested, profile, [](QWebEngineDownloadRequest* d) {
        Log::d(QStringLiteral("webview 下载文件 onDownloadStart url:") + d->url().toString() +
               QStringLiteral(", userAgent:") + QString::fromLatin1(ZorviWebviewPage::kUserAgent) +
               QStringLiteral(", contentDisposition:") + d->suggestedFileName() +
               QStringLiteral(", mimetype:") + d->mimeType() + QStringLiteral(", contentLength:") +
               QString::number(d->totalBytes()));
        d->cancel();
      });
  return profile;
}

// Closes the page's route.
void zwvClose(QWidget* w) {
  auto* nav = w ? platform::navigator::Navigator::of(w) : nullptr;
  if (!nav)
    return;
  QWidget* route = w;
  while (route->parentWidget() && route->parentWidget() != nav)
    route = route->parentWidget();
  nav->popRoute(route);
}

void zwvRun(const ZwvCtx& ctx, const QString& script) {
  if (script.isEmpty())
    return;
  ctx.state().webViewController->whenReady([script](QWebEngineView* view) {
    const QString guarded = QStringLiteral("(function(){try{") + script +
                            QStringLiteral(";return null;}catch(e){return String(e);}})()");
    view->page()->runJavaScript(guarded, QWebEngineScript::MainWorld, [](const QVariant& r) {
      if (r.isValid() && !r.isNull())
        Log::d(QStringLiteral("evaluateJavascript error ") + r.toString());
    });
  });
}

class ZwvEnginePage : public QWebEnginePage {
 public:
  ZwvEnginePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
  std::function<void(QString)> onClose;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    const QString address = url.toString(QUrl::FullyEncoded);
    if (!isMainFrame) {
      const QString s = url.scheme();
      return s == QLatin1String("https") || s == QLatin1String("http") ||
             s == QLatin1String("about") || s == QLatin1String("data");
    }
    Log::d(QStringLiteral("WebView navigationDelegate: ") + address);
    using N = ZorviWebviewPage::Navigation;
    switch (ZorviWebviewPage::navigationDecision(address, history()->canGoBack())) {
      case N::navigate:
        return true;
      case N::goBack:
        QTimer::singleShot(0, this, [this] { triggerAction(QWebEnginePage::Back); });
        return false;
      case N::close:
        if (onClose)
          QTimer::singleShot(0, this, [this, address] { onClose(address); });
        return false;
      case N::dispatcher:
        // Only the one dispatcher decides what opens outside the client.
        SchemeUtils::sendScheme(address);
        return false;
      case N::prevent:
        return false;
    }
    return false;
  }
  // The page's alert in the common dialog; the page does not wait for it.
  void javaScriptAlert(const QUrl&, const QString& message) override {
    QWidget* context = QWebEngineView::forPage(this);
    if (!context)
      return;
    auto* ok = new QPushButton(S::current().common_ok());
    ok->setObjectName(QStringLiteral("zorviWebviewAlertOk"));
    std::vector<QWidget*> actions{ok};
    QWidget* dialog = CommonDialog::showCommonDialog(S::current().common_tips(), message, actions);
    dialog->setObjectName(QStringLiteral("zorviWebviewAlert"));
    QPointer<QWidget> guard(dialog);
    QObject::connect(ok, &QPushButton::clicked, dialog, [guard] {
      if (guard)
        zwvClose(guard);
    });
    platform::async::spawn(showAppDialog(context, dialog));
  }
};

QString zwvCurrentUrl(const ZwvCtx& ctx) {
  QWebEngineView* v = ctx.state().webViewController->view;
  return v ? v->url().toString(QUrl::FullyEncoded) : QString();
}

QCoro::Task<void> zwvAnswerFile(ZwvCtx ctx, QString message, int kind) {
  const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
  if (!doc.isObject())
    co_return;
  const QJsonObject request = doc.object();
  const QString messageId = request.value(QStringLiteral("messageId")).toString();
  const QString function = request.value(QStringLiteral("functionName")).toString();
  std::optional<ZVFile> file;
  if (kind == 0)
    file = zwvFilePicker() ? zwvFilePicker()() : FileUtil::selectFile();
  else if (kind == 1)
    file = zwvImagePicker() ? zwvImagePicker()() : FileUtil::selectImage();
  else
    file = FileUtil::getCamera();
  const QByteArray answer = ZorviWebviewPage::fileAnswer(file, messageId);
  if (const auto call = ZorviWebviewPage::pageCall(function, QString::fromUtf8(answer)))
    zwvRun(ctx, *call);
  else
    Log::w(QStringLiteral("web page function refused: ") + function);
}

QCoro::Task<void> zwvOpenSingleChat(QString jid) {
  std::optional<UserInfoDbEntity> user;
  try {
    const std::string id = jid.toStdString();
    auto read = IMDbManager::instance().getUserInfosByUserId(id);
    user = co_await std::move(read);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("openSingleChat: ") + QString::fromUtf8(e.what()));
  }
  Conversation c = Conversation::temporary(jid, 0);
  c.realJid = jid;
  if (user && user->name)
    c.title = QString::fromStdString(*user->name);
  const QVariantMap args{{QStringLiteral("conversation"), QVariant::fromValue(c)}};
  QCoro::Task<QVariant> push =
      AppNavigator::pushNamed(QStringLiteral("page/conversationPage"), args);
  co_await std::move(push);
}

QCoro::Task<void> zwvOpenDownload(QString message) {
  const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
  if (!doc.isObject())
    co_return;
  const QJsonObject r = doc.object();
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  ZVMessageModel m = MessageUtil::generateMessage(0, own, QString(), own);
  nlohmann::ordered_json info = {{"FileName", r.value("file_name").toString().toStdString()},
                                 {"FileSize", r.value("file_size").toString().toStdString()},
                                 {"FILEMD5", r.value("file_md5").toString().toStdString()},
                                 {"HttpUrl", r.value("file_url").toString().toStdString()},
                                 {"noMD5", r.value("file_noMd5").toBool(false)}};
  m.type = 5;
  m.content = info.dump();
  m.extendInfo = info.dump();
  QCoro::Task<std::shared_ptr<DialogueProvider>> convert =
      ChatConvert::convertToProvider(ChatConvert::Dispatch(), m, TodoStatus());
  std::shared_ptr<DialogueProvider> row = co_await std::move(convert);
  const QVariantMap args{{QStringLiteral("msg"), QVariant::fromValue(row)}};
  QCoro::Task<QVariant> push =
      AppNavigator::pushNamed(QStringLiteral("page/downloadFilePage"), args);
  co_await std::move(push);
}

QCoro::Task<void> zwvLocate(ZwvCtx ctx, QString message) {
  const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
  if (!doc.isObject())
    co_return;
  std::function<void()> notStored = [ctx] {
    zwvRun(ctx, QStringLiteral("messageIdNotExist(\"1\")"));
  };
  QCoro::Task<void> locate = app::locateMessage(doc.object().toVariantMap(), notStored);
  co_await std::move(locate);
}

// The to-do creation page, opened for a message row, gets the message's to-do data.
QCoro::Task<void> zwvSendTodoData(ZwvCtx ctx) {
  const ZwvState s = ctx.state();
  const auto& config = ZorviNavConfig::clientConfig();
  const QString todoUrl =
      config ? QString::fromStdString(config->todoCreateUrl.value_or(std::string())) : QString();
  const auto row = s.todoMsg.value<std::shared_ptr<DialogueProvider>>();
  if (!row || todoUrl.isEmpty() || s.url != todoUrl)
    co_return;
  auto collect = TodoManager::getTodoDataFromMsg(row);
  const std::optional<Json> data = co_await std::move(collect);
  if (!data || !ctx.isAlive())
    co_return;
  if (const auto call = ZorviWebviewPage::pageCall(QStringLiteral("setTodoData"),
                                                   TodoManager::todoDataText(*data)))
    zwvRun(ctx, *call);
}

// A bridge call: answered only while the view shows https on a company server.
void zwvChannel(const ZwvCtx& ctx, const QString& name, const QString& message) {
  const QString page = zwvCurrentUrl(ctx);
  if (!app::mayReadSessionKey(page)) {
    Log::w(QStringLiteral("web page call ") + name +
           QStringLiteral(" refused for a page outside the company's servers"));
    return;
  }
  if (name == QLatin1String("getLocation") || name == QLatin1String("sharePic")) {
    ctx.dispatch(ZorviWebviewActionCreator::getLocation());
  } else if (name == QLatin1String("enableFooter")) {
    ctx.dispatch(ZorviWebviewActionCreator::enableFooter(message != QLatin1String("false")));
  } else if (name == QLatin1String("enableShareButton")) {
    ctx.dispatch(ZorviWebviewActionCreator::enableShareButton(message != QLatin1String("false")));
  } else if (name == QLatin1String("browseBigImage")) {
    platform::async::spawn(
        AppNavigator::pushNamed(QStringLiteral("page/PhotoViewGalleryPage"),
                                {{"photoList", QVariantList{message}}, {"currentIndex", 0}}));
  } else if (name == QLatin1String("getNativeFile")) {
    platform::async::spawn(zwvAnswerFile(ctx, message, 0));
  } else if (name == QLatin1String("selectImage")) {
    platform::async::spawn(zwvAnswerFile(ctx, message, 1));
  } else if (name == QLatin1String("openCamera")) {
    platform::async::spawn(zwvAnswerFile(ctx, message, 2));
  } else if (name == QLatin1String("openSingleChat")) {
    platform::async::spawn(zwvOpenSingleChat(message));
  } else if (name == QLatin1String("openGroupChat")) {
    const QString jid = JidParseUtil::usernameToJid(message);
    Conversation c = Conversation::temporary(jid, 1);
    c.realJid = jid;
    platform::async::spawn(AppNavigator::pushNamed(QStringLiteral("page/conversationPage"),
                                                   {{"conversation", QVariant::fromValue(c)}}));
  } else if (name == QLatin1String("openUrl") || name == QLatin1String("openNewPage")) {
    // What opens outside the client is the one dispatcher's decision.
    if (!message.isEmpty())
      SchemeUtils::sendScheme(message);
  } else if (name == QLatin1String("opendownload")) {
    platform::async::spawn(zwvOpenDownload(message));
  } else if (name == QLatin1String("zorviVersion")) {
    zwvRun(ctx, QStringLiteral("getZorviVersion(") +
                    zwvJsString(VantleDeviceInfo::instance().version) + QStringLiteral(")"));
  } else if (name == QLatin1String("setTitle")) {
    if (!message.isEmpty())
      ctx.dispatch(ZorviWebviewActionCreator::setTitle(message));
  } else if (name == QLatin1String("locateMessage")) {
    platform::async::spawn(zwvLocate(ctx, message));
  } else if (name == QLatin1String("todoWebIsLoaded")) {
    platform::async::spawn(zwvSendTodoData(ctx));
  }
}

QCoro::Task<void> zwvLocation(const Action&, ZwvCtx ctx) {
  const ZwvState s = ctx.state();
  QWidget* owner = ctx.widget();
  if (!owner)
    co_return;
  auto answer = [ctx](bool ret, int code, const QString& msg, const QGeoPositionInfo* p) {
    const QString json = QString::fromUtf8(ZorviWebviewPage::locationAnswer(ret, code, msg, p));
    ctx.dispatch(ZorviWebviewActionCreator::evaluateJavascript(
        QStringLiteral("getLocation") + QStringLiteral("Done(") + zwvJsString(json) +
        QStringLiteral(")")));
  };
  // 1. The updates, once per page.
  if (!s.positionSubscription) {
    auto sub = std::make_shared<ZorviPositionSubscription>();
    sub->source = zwvMakeSource(owner);
    if (sub->source) {
      sub->source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
      QObject::connect(sub->source, &QGeoPositionInfoSource::positionUpdated, owner,
                       [answer](const QGeoPositionInfo& p) {
                         Log::d(QStringLiteral("定位变更 postion:") +
                                QString::number(p.coordinate().latitude()) + QLatin1Char(',') +
                                QString::number(p.coordinate().longitude()));
                         answer(true, 0, QStringLiteral("获取更新成功"), &p);
                       });
      sub->source->startUpdates();
    }
    ctx.dispatch(makeAction("ZorviWebviewAction.setSubscription", sub));
  }
  // 2. The position now.
  QPointer<QGeoPositionInfoSource> source = zwvMakeSource(owner);
  if (!source) {
    answer(false, 1, QStringLiteral("定位服务不可用"), nullptr);
    co_return;
  }
  if (source->error() == QGeoPositionInfoSource::AccessError) {
    answer(false, 2, QStringLiteral("请允许使用定位权限"), nullptr);
    source->deleteLater();
    co_return;
  }
  QGeoPositionInfo last = source->lastKnownPosition();
  if (!last.isValid()) {
    // One update, or the request's failure (its time limit included).
    OneShot<std::optional<QGeoPositionInfo>> got;
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, source,
                     [got](const QGeoPositionInfo& p) { got.set(p); });
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, source,
                     [got](QGeoPositionInfoSource::Error) { got.set(std::nullopt); });
    QObject::connect(source, &QObject::destroyed, [got] { got.set(std::nullopt); });
    source->requestUpdate(zwvPositionTimeout());
    const std::optional<QGeoPositionInfo> fix = co_await got;
    if (fix) {
      last = *fix;
    } else {
      const QString why =
          QStringLiteral("position request failed: %1").arg(source ? int(source->error()) : -1);
      QCoro::Task<void> report =
          platform::errorreport::ErrorReport::captureMessage(why, QStringLiteral("error"));
      co_await std::move(report);
      if (source)
        last = source->lastKnownPosition();
    }
  }
  if (source)
    source->deleteLater();
  if (!last.isValid()) {
    answer(false, 4, QStringLiteral("获取定位超时"), nullptr);
    co_return;
  }
  answer(true, 0, QStringLiteral("获取成功"), &last);
}

// The last load transaction started, for the whole process: a page's first
// finished load ends it.
std::shared_ptr<platform::errorreport::Transaction>& zwvLoadTransaction() {
  static std::shared_ptr<platform::errorreport::Transaction> running;
  return running;
}

// The share menu as a sheet of four columns over the page.
void zwvShowShareMenu(QWidget* page, const ZwvCtx& ctx) {
  auto* sheet = new QWidget(page);
  sheet->setObjectName(QStringLiteral("zorviWebviewShareSheet"));
  sheet->setAttribute(Qt::WA_StyledBackground, true);
  sheet->setStyleSheet(QStringLiteral("#zorviWebviewShareSheet{background:white}"));
  auto* grid = new QGridLayout(sheet);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setSpacing(10);
  struct ZwvMenuItem {
    const char* id;
    const char* label;
  };
  const ZwvMenuItem items[] = {{"menu_sharesession", "分享到会话"},
                               {"menu_sharemoment", "分享到鹭圈"},
                               {"menu_copy", "复制"},
                               {"menu_refresh", "刷新"},
                               {"menu_transfer", "系统转发"}};
  int i = 0;
  for (const ZwvMenuItem& item : items) {
    auto* b = new QPushButton(QString::fromUtf8(item.label), sheet);
    b->setObjectName(QString::fromLatin1(item.id));
    b->setStyleSheet(QStringLiteral("QPushButton{font-size:12px;border:none;padding:8px}"));
    b->setFixedSize(72, 48);
    const QString id = QString::fromLatin1(item.id);
    QObject::connect(b, &QPushButton::clicked, sheet, [sheet, ctx, id] {
      sheet->deleteLater();
      const QString url = ctx.state().url;
      if (id == QLatin1String("menu_sharesession")) {
        ctx.dispatch(ZorviWebviewActionCreator::forwardMsg(url));
      } else if (id == QLatin1String("menu_sharemoment")) {
        platform::async::spawn(AppNavigator::pushNamed(QStringLiteral("page/momentSendCirclePage"),
                                                       QVariantMap{{"content", url}}));
      } else if (id == QLatin1String("menu_copy")) {
        QApplication::clipboard()->setText(url);
      } else if (id == QLatin1String("menu_refresh")) {
        ctx.dispatch(ZorviWebviewActionCreator::refresh());
      } else if (id == QLatin1String("menu_transfer")) {
        QUrl mail(QStringLiteral("mailto:"));
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("subject"), QStringLiteral("Zorvi分享链接"));
        q.addQueryItem(QStringLiteral("body"), url);
        mail.setQuery(q);
        SchemeUtils::sendScheme(mail.toString(QUrl::FullyEncoded));
      }
    });
    grid->addWidget(b, i / 4, i % 4);
    ++i;
  }
  sheet->adjustSize();
  sheet->setGeometry(0, page->height() - sheet->height(), page->width(), sheet->height());
  sheet->show();
  sheet->raise();
}

class ZwvView : public platform::pages::View<ZwvState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("zorviWebviewPage"));
    const ZwvState s = context().state();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    barHolder_ = new QWidget(this);
    barLayout_ = new QVBoxLayout(barHolder_);
    barLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(barHolder_);
    auto* scope = new platform::navigator::WillPopScope(
        [this] {
          // The system's back goes back in the page first.
          if (view_ && view_->history()->canGoBack()) {
            view_->back();
            return false;
          }
          return true;
        },
        this);
    scope->hide();
    view_ = new QWebEngineView(this);
    view_->setObjectName(QStringLiteral("zorviWebviewView"));
    auto* page = new ZwvEnginePage(zwvProfile(), view_);
    page->onClose = [this](const QString&) { zwvClose(this); };
    QObject::connect(
        page, &QWebEnginePage::certificateError, page, [](const QWebEngineCertificateError& error) {
          QWebEngineCertificateError e = error;
          QList<QByteArray> chain;
          for (const QSslCertificate& c : e.certificateChain())
            chain << c.toDer();
          if (platform::tlsverify::chainVerifies(chain, e.url().host(), NetSettings::caFile())) {
            e.acceptCertificate();
          } else {
            Log::w(QStringLiteral("web page certificate refused for ") + e.url().host() +
                   QStringLiteral(": ") + e.description());
            e.rejectCertificate();
          }
        });
    auto* channel = new QWebChannel(page);
    const ZwvCtx ctx = context();
    for (const QString& name : ZorviWebviewPage::channelNames())
      channel->registerObject(
          name,
          new ZorviJsChannel(
              name, [ctx](const QString& n, const QString& m) { zwvChannel(ctx, n, m); }, page));
    page->setWebChannel(channel);
    view_->setPage(page);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    column->addWidget(view_, 1);
    // A page whose renderer died leaves a blank that answers nothing: a message takes its
    // place until the next load (the footer's reload starts a new renderer).
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("zorviWebviewError"));
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    error_->setStyleSheet(
        QStringLiteral("QLabel{background:#f5f6f7;color:#5a6b7b;font-size:14px}"));
    error_->hide();
    column->addWidget(error_, 1);
    QObject::connect(
        page, &QWebEnginePage::renderProcessTerminated, this,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
          if (status == QWebEnginePage::NormalTerminationStatus)
            return;
          Log::w(QStringLiteral("web page renderer ended (%1, %2): ").arg(int(status)).arg(code) +
                 view_->url().toString());
          error_->setText(QStringLiteral("网页无法显示\n网页进程意外退出，请点刷新重试"));
          view_->hide();
          error_->show();
        });
    QObject::connect(view_, &QWebEngineView::loadStarted, this, [this] {
      error_->hide();
      view_->show();
      const QString u = view_->url().toString();
      dispatch(ZorviWebviewActionCreator::setTitle(u));
      Log::d(QStringLiteral("WebView onPageStarted: ") + u);
    });
    QObject::connect(view_, &QWebEngineView::loadFinished, this, [this](bool) {
      const QString u = view_->url().toString();
      dispatch(ZorviWebviewActionCreator::setTitle(u));
      Log::d(QStringLiteral("WebView onPageFinished: ") + u);
      dispatch(ZorviWebviewActionCreator::getTitle());
      if (auto running = std::exchange(zwvLoadTransaction(), nullptr);
          running && !running->finished)
        platform::async::spawn(running->finish());
      renderFooter();
    });
    QObject::connect(view_, &QWebEngineView::urlChanged, this, [this] { renderFooter(); });

    footer_ = new QWidget(this);
    footer_->setObjectName(QStringLiteral("zorviWebviewFooter"));
    footer_->setFixedHeight(48);
    footer_->setAttribute(Qt::WA_StyledBackground, true);
    footer_->setStyleSheet(QStringLiteral("#zorviWebviewFooter{background:white}"));
    auto* row = new QHBoxLayout(footer_);
    back_ = footerButton(QStringLiteral("zorviWebviewBack"), QStringLiteral("\u2039"));
    forward_ = footerButton(QStringLiteral("zorviWebviewForward"), QStringLiteral("\u203A"));
    auto* reload = footerButton(QStringLiteral("zorviWebviewRefresh"), QStringLiteral("\u21BB"));
    for (QPushButton* b : {back_, forward_, reload}) {
      row->addStretch(1);
      row->addWidget(b);
    }
    row->addStretch(1);
    QObject::connect(back_, &QPushButton::clicked, this, [this] {
      if (view_->history()->canGoBack())
        view_->back();
    });
    QObject::connect(forward_, &QPushButton::clicked, this, [this] {
      if (view_->history()->canGoForward())
        view_->forward();
    });
    QObject::connect(reload, &QPushButton::clicked, this,
                     [this] { dispatch(ZorviWebviewActionCreator::refresh()); });
    column->addWidget(footer_);

    s.webViewController->complete(view_);
    view_->setUrl(QUrl(s.url));
  }

  void render(const ZwvState& s) override {
    const QString title = s.title.isEmpty() ? S::current().zorvi() : s.title;
    if (!s.isHideBar && (!bar_ || title != shownTitle_ || s.enableShareButton != shownShare_)) {
      delete bar_;
      CommonAppBarOptions o;
      QWidget* action;
      if (s.enableShareButton) {
        auto* share = new QPushButton(QStringLiteral("\u2934"));
        share->setObjectName(QStringLiteral("zorviWebviewShare"));
        share->setFlat(true);
        share->setStyleSheet(QStringLiteral("QPushButton{font-size:20px;border:none}"));
        share->setFixedSize(40, 40);
        QObject::connect(share, &QPushButton::clicked, this,
                         [this] { zwvShowShareMenu(this, context()); });
        action = share;
      } else {
        action = new QWidget();
        action->setFixedSize(0, 0);
      }
      o.actions = {action};
      o.customGoBack = [this] { zwvClose(this); };
      bar_ = getCommonAppBar(this, title, o);
      bar_->setObjectName(QStringLiteral("zorviWebviewBar"));
      bar_->setProperty("title", title);
      barLayout_->addWidget(bar_);
      shownTitle_ = title;
      shownShare_ = s.enableShareButton;
    }
    barHolder_->setVisible(!s.isHideBar);
    footer_->setVisible(s.enableFooter);
    renderFooter();
  }

 private:
  QPushButton* footerButton(const QString& name, const QString& glyph) {
    auto* b = new QPushButton(glyph, footer_);
    b->setObjectName(name);
    b->setFlat(true);
    b->setFixedSize(40, 40);
    return b;
  }
  void renderFooter() {
    if (!view_)
      return;
    auto colour = [](bool on) {
      return QStringLiteral("QPushButton{font-size:24px;border:none;color:%1}")
          .arg(on ? QStringLiteral("black") : QStringLiteral("#E5E5E5"));
    };
    back_->setStyleSheet(colour(view_->history()->canGoBack()));
    forward_->setStyleSheet(colour(view_->history()->canGoForward()));
    back_->setProperty("active", view_->history()->canGoBack());
    forward_->setProperty("active", view_->history()->canGoForward());
  }

  QWidget* barHolder_ = nullptr;
  QVBoxLayout* barLayout_ = nullptr;
  QPointer<QWidget> bar_;
  QString shownTitle_;
  bool shownShare_ = true;
  QWebEngineView* view_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* footer_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* forward_ = nullptr;
};

QCoro::Task<void> zwvForward(const Action& a, ZwvCtx ctx) {
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  ZVMessageModel m = MessageUtil::generateMessage(0, own, QString(), own);
  m.type = 1;
  m.content = a.as<QString>().toStdString();
  m.extendInfo = std::string();
  m.backupInfo = std::string();
  QCoro::Task<std::shared_ptr<DialogueProvider>> convert =
      ChatConvert::convertToProvider(ChatConvert::Dispatch(), m, TodoStatus());
  std::shared_ptr<DialogueProvider> row = co_await std::move(convert);
  Q_UNUSED(ctx);
  ForwardRequest request;
  request.msgs = {row};
  request.isCombine = false;
  const QVariantMap args = request.toArguments();
  QCoro::Task<QVariant> push =
      AppNavigator::pushNamed(QStringLiteral("page/forwardSelectPage"), args);
  co_await std::move(push);
}

void zwvStart(const Action&, const ZwvCtx& ctx) {
  const ZwvState s = ctx.state();
  zwvLoadTransaction() = platform::errorreport::ErrorReport::startTransaction(
      ZorviWebviewPage::loadTransactionName(s.url), QStringLiteral("load-title=") + s.title);
  const EventBus::Handle handle = EventBus::instance().addEvent(
      QStringLiteral("h5_pop"), [ctx](const QString&, const std::any&, const std::any&) {
        zwvRun(ctx, QStringLiteral("webViewIsBack(\"1\")"));
      });
  if (QWidget* w = ctx.widget())
    QObject::connect(w, &QObject::destroyed, [handle] {
      EventBus::instance().removeEvent(QStringLiteral("h5_pop"), handle);
    });
}

void zwvDispose(const Action&, const ZwvCtx& ctx) {
  if (const auto sub = ctx.state().positionSubscription)
    sub->cancel();
}

}  // namespace

void ZorviWebviewController::whenReady(std::function<void(QWebEngineView*)> use) {
  if (completed) {
    if (view)
      use(view);
    return;
  }
  waiting.push_back(std::move(use));
}

void ZorviWebviewController::complete(QWebEngineView* v) {
  if (completed)
    return;
  completed = true;
  view = v;
  for (auto& use : std::exchange(waiting, {}))
    if (view)
      use(view);
}

void ZorviPositionSubscription::cancel() {
  if (source) {
    source->stopUpdates();
    source->deleteLater();
  }
}

Action ZorviWebviewActionCreator::action() {
  return makeAction(ZWA::action);
}
Action ZorviWebviewActionCreator::setTitle(QString title) {
  return makeAction(ZWA::setTitle, std::move(title));
}
Action ZorviWebviewActionCreator::updateUrl(QString url) {
  return makeAction(ZWA::updateUrl, std::move(url));
}
Action ZorviWebviewActionCreator::enableFooter(bool on) {
  return makeAction(ZWA::enableFooter, on);
}
Action ZorviWebviewActionCreator::enableShareButton(bool on) {
  return makeAction(ZWA::enableShareButton, on);
}
Action ZorviWebviewActionCreator::getTitle() {
  return makeAction(ZWA::getTitle);
}
Action ZorviWebviewActionCreator::forwardMsg(QString text) {
  return makeAction(ZWA::forwardMsg, std::move(text));
}
Action ZorviWebviewActionCreator::refresh() {
  return makeAction(ZWA::refresh);
}
Action ZorviWebviewActionCreator::getLocation() {
  return makeAction(ZWA::getLocation);
}
Action ZorviWebviewActionCreator::evaluateJavascript(QString script) {
  return makeAction(ZWA::evaluateJavascript, std::move(script));
}

const QStringList& ZorviWebviewPage::channelNames() {
  static const QStringList names{
      "getLocation",   "sharePic",       "enableFooter",  "enableShareButton", "browseBigImage",
      "getNativeFile", "openSingleChat", "openGroupChat", "openUrl",           "opendownload",
      "zorviVersion",  "openNewPage",    "setTitle",      "selectImage",       "openCamera",
      "locateMessage", "todoWebIsLoaded"};
  return names;
}

QString ZorviWebviewPage::loadTransactionName(const QString& url) {
  QString page = url;
  if (const auto& config = ZorviNavConfig::clientConfig()) {
    auto is = [&url](const std::optional<std::string>& setting) {
      return setting && !setting->empty() && QString::fromStdString(*setting) == url;
    };
    if (is(config->calendarUrl))
      page = QStringLiteral("CALENDAR");
    else if (is(config->todoListUrl))
      page = QStringLiteral("TODO");
  }
  return QStringLiteral("WebView-Url=") + page;
}

ZorviWebviewState ZorviWebviewPage::initState(const QVariantMap& args) {
  ZwvState s;
  s.url = args.value(QStringLiteral("url")).toString();
  const QUrl address(s.url);
  QUrlQuery query(address.query());
  if (query.isEmpty() && !address.fragment().isEmpty()) {
    const QUrl fragment(address.fragment());
    query = QUrlQuery(fragment.query());
  }
  if (!query.isEmpty()) {
    s.isHideBar = query.queryItemValue(QStringLiteral("isHideBar")) == QLatin1String("true");
    s.enableFooter = query.queryItemValue(QStringLiteral("enableFooter")) != QLatin1String("false");
    s.enableShareButton =
        query.queryItemValue(QStringLiteral("enableShareButton")) != QLatin1String("false");
  }
  s.userAgent = QString::fromLatin1(kUserAgent);
  if (args.contains(QStringLiteral("todo_msg")))
    s.todoMsg = args.value(QStringLiteral("todo_msg"));
  return s;
}

ZorviWebviewPage::Navigation ZorviWebviewPage::navigationDecision(const QString& address,
                                                                  bool canGoBack) {
  if (address.isEmpty())
    return Navigation::prevent;
  if (address == QLatin1String("vabo://close") ||
      address == QLatin1String("vabo://publicNav/resetpwdSuccessed"))
    return canGoBack && address == QLatin1String("vabo://close") ? Navigation::goBack
                                                                 : Navigation::close;
  if (address.startsWith(QLatin1String("sorlu://open_singlechat")))
    return Navigation::prevent;
  // tel:, talvex:// and every other scheme: the one dispatcher decides.
  const QString scheme = QUrl(address).scheme();
  if (!scheme.isEmpty() && !scheme.startsWith(QLatin1String("http")))
    return Navigation::dispatcher;
  return Navigation::navigate;
}

QByteArray ZorviWebviewPage::fileAnswer(const std::optional<ZVFile>& file,
                                        const QString& messageId) {
  nlohmann::ordered_json out;
  QByteArray bytes;
  bool read = false;
  if (file) {
    QFile f(file->path);
    if (f.open(QIODevice::ReadOnly)) {
      bytes = f.readAll();
      read = true;
    }
  }
  if (!read) {
    out["name"] = "File Select Fail";
    out["size"] = 0;
    out["md5"] = "";
    out["bytes"] = "";
  } else {
    const QString name = file->name.isEmpty() ? QFileInfo(file->path).fileName() : file->name;
    out["name"] = (name.isEmpty() ? QStringLiteral("tempFile") : name).toStdString();
    out["size"] = bytes.size();
    out["md5"] = FileUtil::generateMD5(bytes).toStdString();
    out["bytes"] = bytes.toBase64().toStdString();
  }
  out["messageId"] = messageId.toStdString();
  return QByteArray::fromStdString(out.dump());
}

std::optional<QString> ZorviWebviewPage::pageCall(const QString& name,
                                                  const QString& argumentJson) {
  static const QRegularExpression plain(
      QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
  if (!plain.match(name).hasMatch())
    return std::nullopt;
  return name + QLatin1Char('(') + zwvScriptSafe(argumentJson) + QLatin1Char(')');
}

QByteArray ZorviWebviewPage::locationAnswer(bool ret,
                                            int errorCode,
                                            const QString& errorMsg,
                                            const QGeoPositionInfo* p) {
  nlohmann::ordered_json out;
  out["ret"] = ret;
  out["errorCode"] = errorCode;
  out["errorMsg"] = errorMsg.toStdString();
  if (!p || !p->isValid()) {
    out["data"] = nullptr;
  } else {
    auto attr = [p](QGeoPositionInfo::Attribute a) {
      return p->hasAttribute(a) ? p->attribute(a) : 0.0;
    };
    const QGeoCoordinate c = p->coordinate();
    nlohmann::ordered_json d;
    d["longitude"] = c.longitude();
    d["latitude"] = c.latitude();
    d["timestamp"] = p->timestamp().toMSecsSinceEpoch();
    d["accuracy"] = attr(QGeoPositionInfo::HorizontalAccuracy);
    d["altitude"] = std::isnan(c.altitude()) ? 0.0 : c.altitude();
    d["altitude_accuracy"] = attr(QGeoPositionInfo::VerticalAccuracy);
    d["floor"] = nullptr;
    d["heading"] = attr(QGeoPositionInfo::Direction);
    d["heading_accuracy"] = 0.0;
    d["speed"] = attr(QGeoPositionInfo::GroundSpeed);
    d["speed_accuracy"] = 0.0;
    d["is_mocked"] = false;
    out["data"] = d;
  }
  return QByteArray::fromStdString(out.dump());
}

void ZorviWebviewPage::setPositionSourceFactory(PositionSourceFactory factory) {
  zwvPositionFactory() = std::move(factory);
}
void ZorviWebviewPage::setPositionTimeoutMs(int ms) {
  zwvPositionTimeout() = ms;
}
void ZorviWebviewPage::setFilePickers(std::function<std::optional<ZVFile>()> file,
                                      std::function<std::optional<ZVFile>()> image) {
  zwvFilePicker() = std::move(file);
  zwvImagePicker() = std::move(image);
}

std::shared_ptr<platform::pages::Page<ZorviWebviewState>> ZorviWebviewPage::create() {
  auto page = std::make_shared<platform::pages::Page<ZwvState>>();
  page->initState = &ZorviWebviewPage::initState;
  auto set = [](auto field) {
    return [field](const ZwvState& s, const Action& a) {
      ZwvState n = s.clone();
      n.*field = a.as<std::remove_reference_t<decltype(n.*field)>>();
      return n;
    };
  };
  page->reducers.on(ZWA::action, [](const ZwvState& s, const Action&) { return s.clone(); })
      .on(ZWA::setTitle, set(&ZwvState::title))
      .on(ZWA::updateUrl, set(&ZwvState::url))
      .on(ZWA::enableFooter, set(&ZwvState::enableFooter))
      .on(ZWA::enableShareButton, set(&ZwvState::enableShareButton))
      .on("ZorviWebviewAction.setSubscription", set(&ZwvState::positionSubscription));
  page->effects.on(platform::pages::Lifecycle::initState, zwvStart)
      .on(platform::pages::Lifecycle::dispose, zwvDispose)
      .on(ZWA::getTitle,
          [](const Action&, const ZwvCtx& ctx) {
            ctx.state().webViewController->whenReady([ctx](QWebEngineView* v) {
              const QString t = v->title();
              if (!t.isNull() && !t.isEmpty())
                ctx.dispatch(ZorviWebviewActionCreator::setTitle(t));
            });
          })
      .on(ZWA::refresh,
          [](const Action&, const ZwvCtx& ctx) {
            ctx.state().webViewController->whenReady([](QWebEngineView* v) { v->reload(); });
          })
      .on(ZWA::evaluateJavascript,
          [](const Action& a, const ZwvCtx& ctx) { zwvRun(ctx, a.as<QString>()); })
      .on(ZWA::forwardMsg, zwvForward)
      .on(ZWA::getLocation, zwvLocation);
  page->view = platform::pages::viewOf<ZwvState, ZwvView>();
  return page;
}

void registerZorviWebviewPage() {
  RouteConfig::attach(QString::fromLatin1(ZorviWebviewPage::kRoute), ZorviWebviewPage::create());
}
