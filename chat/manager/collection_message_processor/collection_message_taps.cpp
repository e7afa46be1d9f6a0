#include "manager/collection_message_processor/collection_message_taps.h"

#include "manager/im_database_manager.h"
#include "manager/im_file_net_manager.h"
#include "models/dbmodel/message_file_model.h"
#include "models/transpond_message/transpond_extendInfo_entity.h"
#include "module/message_list/processors/code_processor.h"
#include "page/conversation_transpond_page/conversation_transpond_page.h"
#include "page/photo_view_gallery_page/photo_view_gallery_page.h"
#include "tools/file_util.h"
#include "tools/scheme_utils.h"
#include "utils/chat_text_helper.h"
#include "utils/common_util.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "window/window_opener.h"
#include "window/window_states.h"

#include "platform/async/spawn.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

QString cmtQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

// The work area of the screen this window shows on (the primary one before
// a window shows).
std::optional<QRectF> cmtWorkArea() {
  QScreen* screen = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isWindow() && w->isVisible() && w->screen()) {
      screen = w->screen();
      break;
    }
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  if (!screen)
    return std::nullopt;
  return QRectF(screen->availableGeometry());
}

std::string cmtCardText(const CollectionMessage& m) {
  const std::string ext = m.extendInfo.value_or(std::string());
  return ext.empty() ? m.content.value_or(std::string()) : ext;
}

Json cmtItemsJson(const TranspondRows& rows) {
  Json items = Json::array();
  for (const auto& r : rows) {
    if (const auto* e = dynamic_cast<const TranspondExtendEntity*>(r.get()))
      items.push_back(e->toJson());
  }
  return items;
}

}  // namespace

namespace CollectionMessageTaps {

QRectF windowFrameForCollectionMessage(std::optional<QRectF> workArea) {
  if (!workArea)
    return QRectF(0, 0, 0, 0);
  const double w = 700, h = 600;
  return QRectF(workArea->left() + (workArea->width() - w) / 2,
                workArea->top() + (workArea->height() - h) / 2, w, h);
}

QVariantMap detailWindowData(const CollectionMessage& m, const QRectF& frame) {
  return CollectionMessageDetailWindowState::toInitData(
      {{"message", QString::fromStdString(m.toJson().dump())},
       {"newWindowOriginX", double(frame.left())},
       {"newWindowOriginY", double(frame.top())},
       {"newWindowWidth", double(frame.width())},
       {"newWindowHeight", double(frame.height())}});
}

void openMsgDetail(const CollectionMessage& m) {
  CommonUtil::debounce([m] { platform::async::spawn(openDetailPage(m)); });
}

QCoro::Task<void> openDetailPage(CollectionMessage m) {
  const QVariantMap data = detailWindowData(m, windowFrameForCollectionMessage(cmtWorkArea()));
  QCoro::Task<void> opening = window_opener::open(data);
  co_await std::move(opening);
}

QStringList imagesOf(const CollectionMessage& m) {
  QStringList out;
  for (const TextPart& part : ChatTextHelper::analysis(cmtQ(m.content)))
    if (part.type() == QLatin1String("image") && part.value().startsWith(QLatin1String("https")))
      out << part.value();
  return out;
}

QCoro::Task<void> openImg(QString conversationId,
                          QStringList images,
                          int index,
                          double width,
                          double height) {
  if (images.isEmpty() || index < 0 || index >= images.size())
    co_return;
  const QString picture = images.at(index);
  Log::d(QStringLiteral("图片查看器MessageHistoryPage convId:") + conversationId +
         QStringLiteral(",  clickImgPath:") + picture + QStringLiteral(",placeHolderWidth:") +
         QString::number(width) + QStringLiteral(", placeHolderHeight=") + QString::number(height) +
         QStringLiteral(" "));
  QVariantMap data = photoWindowInitData(conversationId, picture, width, height);
  QVariantList list;
  for (const QString& s : images)
    list << s;
  data.insert(QStringLiteral("photoList"), list);
  data.insert(QStringLiteral("currentIndex"), index);
  data.insert(QStringLiteral("clickImgPath"), picture);
  QCoro::Task<void> opening = window_opener::open(data);
  co_await std::move(opening);
}

std::optional<Json> fileDescription(const CollectionMessage& m) {
  Json j = Json::parse(cmtCardText(m), nullptr, false);
  if (!j.is_object())
    return std::nullopt;
  return j;
}

double nextListProgress(double shown, std::int64_t received, std::int64_t total) {
  if (total <= 0)
    return shown;
  const double p = std::round(double(received) / double(total) * 100.0);
  return p - shown >= 5 ? p : shown;
}

void openFileMessage(std::shared_ptr<CollectionMessage> m,
                     CollectionMessagePageType page,
                     Changed changed) {
  if (!m)
    return;
  const auto json = fileDescription(*m);
  if (!json)
    return;
  MessageFileModel file;
  file.fromJson(*json);
  const QString md5 = cmtQ(file.fileMd5);
  // A recorded path counts only inside the client's own folders; the name is
  // a plain name before it is a path.
  const QString name = FileUtil::safeFileName(cmtQ(file.fileName));
  QString path;
  if (auto own = LocalFilePolicy::usableLocalFile(cmtQ(file.localFilePath), 0, std::string()))
    path = *own;
  else if (!name.isEmpty())
    path = FileUtil::downloadFilePathWithName(name);
  if (!path.isEmpty() && !md5.isEmpty() && FileUtil::checkIfFileExists(path, md5)) {
    SchemeUtils::sendScheme(QUrl::fromLocalFile(path).toString());
    file.localFilePath = path.toStdString();
    m->extendInfo = file.toJson().dump();
    m->progress = 100.0;
    changed(m);
    return;
  }
  const QString url = cmtQ(file.downloadUrl);
  if (url.isEmpty()) {
    ToastUtils::show(QStringLiteral("下载失败"));
    return;
  }
  const QString folder = FileUtil::getDownloadFilePath();
  const bool list = page == CollectionMessagePageType::LIST;
  FileNetManager::downloadFile(
      url, [](int, const QString&) { ToastUtils::show(QStringLiteral("下载失败")); },
      [m, file, changed](const QString& saved) mutable {
        ToastUtils::show(QFileInfo(saved).fileName() + QStringLiteral(" 下载完成"));
        if (saved.isEmpty() || !QFileInfo(saved).isFile())
          return;
        file.localFilePath = saved.toStdString();
        m->extendInfo = file.toJson().dump();
        m->progress = 100.0;
        changed(m);
      },
      nullptr,
      [m, file, changed, list](std::int64_t received, std::int64_t total) mutable {
        Log::d(QStringLiteral("收藏消息文件下载进度 ") + QString::number(received) +
               QStringLiteral(" ") + QString::number(total));
        if (total <= 0)
          return;
        const double shown = m->progress.value_or(0.0);
        const double next = list ? nextListProgress(shown, received, total)
                                 : double(received) * 100.0 / double(total);
        if (list && next == shown)
          return;
        file.localFilePath = std::string();
        m->extendInfo = file.toJson().dump();
        m->progress = next;
        changed(m);
      },
      name.isEmpty() ? std::nullopt : std::optional<QString>(name),
      folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
}

std::int64_t nextVideoProgress(std::int64_t shown, std::int64_t received, std::int64_t total) {
  if (total <= 0)
    return shown;
  const auto p = std::int64_t(std::llround(double(received) / double(total) * 100.0));
  return p - shown > 5 ? p : shown;
}

void openVideoMessage(std::shared_ptr<CollectionMessage> m,
                      CollectionMessagePageType page,
                      Changed changed) {
  if (!m || !m->videoModel)
    return;
  const MessageVideoModel& video = *m->videoModel;
  const QString md5 = video.fileMd5.has() && video.fileMd5.get().is_string()
                          ? QString::fromStdString(video.fileMd5.get().get<std::string>())
                          : QString();
  // A recorded path counts only inside the client's own folders.
  const auto own = LocalFilePolicy::usableLocalFile(cmtQ(video.localVideoOutPath), 0, {});
  if (own && FileUtil::checkIfFileExists(*own, md5)) {
    SchemeUtils::sendScheme(QUrl::fromLocalFile(*own).toString());
    return;
  }
  downloadVideo(std::move(m), page, std::move(changed));
}

void downloadVideo(std::shared_ptr<CollectionMessage> m,
                   CollectionMessagePageType,
                   Changed changed) {
  if (!m || !m->videoModel)
    return;
  const QString url = cmtQ(m->videoModel->fileUrl);
  if (url.isEmpty()) {
    Log::w(QStringLiteral("收藏视频没有下载地址 ") + cmtQ(m->msgid));
    ToastUtils::show(QStringLiteral("Failed"));
    return;
  }
  const QString name = FileUtil::safeFileName(cmtQ(m->videoModel->fileName));
  const QString folder = FileUtil::getDownloadFilePath();
  // Both callbacks write the record's own description: a later one wins.
  const auto store = [](CollectionMessage& rec, const MessageVideoModel& video) {
    rec.videoModel = video;
    rec.extendInfo = video.toJson().dump();
  };
  FileNetManager::downloadFile(
      url, [](int, const QString&) { ToastUtils::show(QStringLiteral("Failed")); },
      [m, changed, store](const QString& saved) {
        if (saved.isEmpty() || !QFileInfo(saved).isFile() || !m->videoModel)
          return;
        MessageVideoModel video = *m->videoModel;
        video.progress = 100;
        video.localVideoOutPath = saved.toStdString();
        store(*m, video);
        changed(m);
        ToastUtils::show(QStringLiteral("下载完成"));
      },
      nullptr,
      [m, changed, store](std::int64_t received, std::int64_t total) {
        if (!m->videoModel)
          return;
        const std::int64_t shown = m->videoModel->progress;
        const std::int64_t next = nextVideoProgress(shown, received, total);
        if (next == shown)
          return;
        MessageVideoModel video = *m->videoModel;
        video.localVideoOutPath = std::string();
        video.progress = next;
        store(*m, video);
        changed(m);
      },
      name.isEmpty() ? std::nullopt : std::optional<QString>(name),
      folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
}

void openInFolder(const CollectionMessage& m) {
  const auto json = fileDescription(m);
  MessageFileModel file;
  if (json)
    file.fromJson(*json);
  const auto own = LocalFilePolicy::usableLocalFile(cmtQ(file.localFilePath), 0, std::string());
  if (!own || !FileUtil::checkIfFileExists(*own, cmtQ(file.fileMd5))) {
    ToastUtils::show(QStringLiteral("文件还未下载，请点击消息下载文件"));
    return;
  }
  SchemeUtils::sendScheme(QUrl::fromLocalFile(*own).toString(), true);
}

QCoro::Task<QString> sourceCode(CollectionMessage m) {
  if (m.content.value_or(std::string()).empty() && m.extendInfo.value_or(std::string()).empty()) {
    QCoro::Task<std::optional<QString>> stored =
        CodeMessageProcessor::storedSourceCode(m.msgid.value_or(std::string()));
    const std::optional<QString> code = co_await std::move(stored);
    co_return code.value_or(QString());
  }
  QString code = cmtQ(m.content);
  const std::string ext = m.extendInfo.value_or(std::string());
  if (!ext.empty()) {
    const Json j = Json::parse(ext, nullptr, false);
    if (!j.is_object())
      throw std::runtime_error("code favourite: extension data is not a JSON object");
    const auto it = j.find("Code");
    if (it != j.end() && it->is_string() && !it->get<std::string>().empty())
      code = QString::fromStdString(it->get<std::string>());
  }
  co_return code;
}

QCoro::Task<std::optional<CollectionMessage>> withRecordItems(CollectionMessage m) {
  Json card = Json::parse(cmtCardText(m), nullptr, false);
  if (!card.is_object())
    co_return std::nullopt;
  const auto text = [&card](const char* key) {
    const auto it = card.find(key);
    return it != card.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // The new card keeps the title, the view id and the summary lines.
  Json shown = Json::object();
  shown["title"] = text("title");
  shown["viewId"] = text("viewId");
  const auto nt = card.find("isNewTranspond");
  shown["isNewTranspond"] = nt != card.end() && nt->is_boolean() ? nt->get<bool>() : true;
  shown["descTranspond"] = text("descTranspond");
  const std::string link = text("linkUrlTranspond");
  const auto items = card.find("extendInfo");
  if (link.empty()) {
    if (items == card.end() || !items->is_array())
      co_return std::nullopt;
    shown["extendInfo"] = cmtItemsJson(ConversationTranspondPage::rowsOf(*items));
  } else {
    QCoro::Task<std::optional<TranspondRows>> fetching = ConversationTranspondPage::fetchRecord(
        QString::fromStdString(link), QString::fromStdString(text("fileMD5Transpond")));
    const std::optional<TranspondRows> rows = co_await std::move(fetching);
    if (!rows)
      co_return std::nullopt;
    shown["extendInfo"] = cmtItemsJson(*rows);
  }
  m.extendInfo = shown.dump();
  co_return m;
}

std::optional<Gallery> galleryFor(const CollectionMessage& m, const QString& tapped) {
  Gallery g;
  g.index = -1;
  bool ok = true;
  for (const TextPart& part : m.contentItems) {
    if (part.type() != QLatin1String("image"))
      continue;
    g.photos << part.value();
    const bool same = part.value() == tapped ||
                      TextCollectionMessageProcessor::pictureSource(part) == tapped ||
                      QDir::cleanPath(part.value()) == QDir::cleanPath(tapped);
    if (!same)
      continue;
    g.index = int(g.photos.size()) - 1;
    const auto side = [&part, &ok](const char* key) {
      const QString k = QString::fromLatin1(key);
      if (!part.has(k))
        return 150.0;
      bool good = false;
      const double v = part.value(k).toDouble(&good);
      ok = ok && good;
      return v;
    };
    ok = true;
    g.width = side("width");
    g.height = side("height");
  }
  if (!ok)
    return std::nullopt;
  if (g.index < 0) {
    g.photos.prepend(tapped);
    g.index = 0;
    g.width = g.height = 0;
  }
  return g;
}

void tap(QWidget* view,
         std::shared_ptr<CollectionMessage> m,
         CollectionMessagePageType page,
         Changed changed,
         std::optional<Where> where) {
  if (!m)
    return;
  const std::int64_t type = m->type.value_or(1);
  switch (type) {
    case 5:
      openFileMessage(m, page, std::move(changed));
      return;
    case 32:
      openVideoMessage(m, page, std::move(changed));
      return;
    case 64: {
      QPointer<QWidget> context(view);
      platform::async::spawn([context, rec = *m]() -> QCoro::Task<void> {
        QString code;
        try {
          QCoro::Task<QString> reading = sourceCode(rec);
          code = co_await std::move(reading);
        } catch (const std::exception& e) {
          Log::w(QStringLiteral("pcShowSourceCode: ") + QString::fromUtf8(e.what()));
          co_return;
        }
        if (context)
          CodeMessageProcessor::showCode(context, code);
      });
      return;
    }
    case 666:
    case 667: {
      const Json card = Json::parse(cmtCardText(*m), nullptr, false);
      if (!card.is_object())
        return;
      const auto flag = [&card](const char* key) {
        const auto it = card.find(key);
        return it != card.end() && it->is_boolean() && it->get<bool>();
      };
      const bool linkStyle = flag("showas667") || type == 667;
      if (linkStyle || !flag("isNewTranspond")) {
        const auto it = card.find("linkurl");
        if (it != card.end() && it->is_string() && !it->get<std::string>().empty())
          platform::async::spawn(
              openBrowserWithAuth(QString::fromStdString(it->get<std::string>())));
        return;
      }
      platform::async::spawn([m, changed]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<CollectionMessage>> reading = withRecordItems(*m);
        const std::optional<CollectionMessage> shown = co_await std::move(reading);
        if (!shown)
          co_return;
        // The favourite keeps its items: a later tap opens at once.
        m->extendInfo = shown->extendInfo;
        changed(m);
        openMsgDetail(*m);
      });
      return;
    }
    default: {
      if (page == CollectionMessagePageType::LIST) {
        if (type == 1 || type == 12 || type == 3)
          openMsgDetail(*m);
        return;
      }
      if (!where)
        return;
      const std::optional<QString> picture = TextCollectionMessageProcessor::pictureAt(
          *m, CollectionMessagePageType::DETAIL, where->width, where->at);
      if (!picture || picture->isEmpty())
        return;
      Log::d(QStringLiteral("onSpecialTextTap _openGallery"));
      const std::optional<Gallery> g = galleryFor(*m, *picture);
      if (!g)
        return;
      platform::async::spawn(openImg(cmtQ(m->xmppid), g->photos, g->index, g->width, g->height));
      return;
    }
  }
}

}  // namespace CollectionMessageTaps
