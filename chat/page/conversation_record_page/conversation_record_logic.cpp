#include "page/conversation_record_page/conversation_record_logic.h"

#include "window/window_opener.h"

#include "manager/im_database_manager.h"
#include "manager/im_file_net_manager.h"
#include "page/photo_view_gallery_page/photo_view_gallery_page.h"
#include "tools/file_util.h"
#include "tools/scheme_utils.h"
#include "utils/chat_text_helper.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "utils/toast_utils.h"
#include "window/veil.h"
#include "window/window_states.h"

#include "platform/async/spawn.h"

#include <QApplication>
#include <QDateTime>
#include <QScreen>
#include <QUrl>

#include <cmath>

using platform::pages::makeAction;

RecordGlobals& conversationRecordGlobals() {
  static RecordGlobals g;
  return g;
}

RecordGlobals& messageHistoryGlobals() {
  static RecordGlobals g;
  return g;
}

namespace {

QString crlQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

QString crlJsonText(const Json& v) {
  if (v.is_string())
    return QString::fromStdString(v.get<std::string>());
  if (v.is_null())
    return QString();
  return QString::fromStdString(v.dump());
}

// A row as the tabs draw it: its parts and, for text, its picture bodies.
RecordRow crlRow(LocalSearchResult r) {
  auto row = std::make_shared<LocalSearchResult>(std::move(r));
  const QString content = crlQ(row->content);
  row->mixContent = std::make_shared<const TextParts>(ChatTextHelper::analysis(content));
  if (!row->videoModel && !row->fileModel)
    row->imageModels =
        DialogueProvider::httpsImageModels(row->content.value_or(std::string()), *row->mixContent);
  if (row->imageModels)
    for (MessageImageModel& m : *row->imageModels) {
      m.msgId = row->msgid;
      m.lastUpdateTime = std::to_string(row->lastUpdateTime.value_or(0));
    }
  return row;
}

void crlStoreBody(const std::optional<std::string>& msgId, const Json& body) {
  platform::async::spawn(IMDbManager::instance().updateExtendInfoInMessages(msgId, body.dump()));
}

// The plain-named copy in the download folder, when it has the digest.
QString crlDownloadedCopy(const std::optional<std::string>& fileName, const QString& md5) {
  const QString name = crlQ(fileName);
  if (name.isEmpty())
    return QString();
  const QString candidate = FileUtil::downloadFilePathWithName(FileUtil::safeFileName(name));
  return FileUtil::checkIfFileExists(candidate, md5) ? candidate : QString();
}

int crlTabIndex(RecordTab t) {
  return int(t);
}

const char* crlSetter(const RecordActionNames& n, RecordTab t) {
  switch (t) {
    case RecordTab::all:
      return n.setAllResults;
    case RecordTab::photo:
      return n.setPhotoResults;
    case RecordTab::file:
      return n.setFileResults;
    case RecordTab::link:
      return n.setLinkResults;
  }
  return n.setAllResults;
}

}  // namespace

namespace ConversationRecordLogic {

QString usableStoredCopy(const std::optional<std::string>& path,
                         const QString& md5,
                         const LocalSearchResult& row) {
  const QString stored = crlQ(path);
  if (stored.isEmpty())
    return QString();
  const auto usable = LocalFilePolicy::usableLocalFile(stored, row.direction.value_or(0),
                                                       row.backupInfo.value_or(std::string()));
  if (!usable || !FileUtil::checkIfFileExists(*usable, md5))
    return QString();
  return *usable;
}

namespace {
// The store's query of a tab, not yet awaited.
QCoro::Task<std::vector<LocalSearchResult>> crlStart(RecordTab tab,
                                                     const RecordQuery& q,
                                                     std::int64_t offset) {
  IMDbManager& db = IMDbManager::instance();
  switch (tab) {
    case RecordTab::photo:
      return q.history ? db.messageHitoryFilterImageMessageById(q.convId, offset, {})
                       : db.filterImageMessageById(q.convId, offset);
    case RecordTab::file:
      return q.history ? db.messageHitoryFilterFileMessagesById(q.keyword, q.convId, offset,
                                                                q.range, q.sender)
                       : db.filterFileMessagesById(q.keyword, q.convId, offset);
    case RecordTab::link:
      return q.history ? db.messageHitoryFilterLinkMessagesById(q.keyword, q.convId, offset,
                                                                q.range, q.sender)
                       : db.filterLinkMessagesById(q.keyword, q.convId, offset);
    case RecordTab::all:
      break;
  }
  return q.history
             ? db.messageHitoryFilterAllMessagesById(q.keyword, q.convId, offset, q.range, q.sender)
             : db.filterAllMessagesById(q.keyword, q.convId, offset);
}
}  // namespace

QCoro::Task<RecordRows> queryTab(RecordTab tab, RecordQuery q, std::int64_t offset) {
  QCoro::Task<std::vector<LocalSearchResult>> query = crlStart(tab, q, offset);
  std::vector<LocalSearchResult> found = co_await std::move(query);
  RecordRows rows;
  rows.reserve(found.size());
  for (LocalSearchResult& r : found)
    rows.push_back(crlRow(std::move(r)));
  co_return rows;
}

void processFilesDownloadStatus(RecordRows& rows) {
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [](const RecordRow& r) { return !r || !r->fileModel; }),
             rows.end());
  for (const RecordRow& row : rows) {
    MessageFileModel& m = *row->fileModel;
    const QString md5 = crlQ(m.fileMd5);
    const QString stored = usableStoredCopy(m.localFilePath, md5, *row);
    if (!stored.isEmpty()) {
      m.localFilePath = stored.toStdString();
      continue;
    }
    // A path that is gone, differs or lies outside the client's folders is not
    // written back; only a found copy is.
    m.localFilePath = std::string();
    const QString copy = crlDownloadedCopy(m.fileName, md5);
    if (!copy.isEmpty()) {
      m.localFilePath = copy.toStdString();
      crlStoreBody(m.msgId, m.toJson());
    }
  }
}

void convertPhotoResultsToModel(PhotoGroups& groups,
                                RecordRows rows,
                                QStringList& images,
                                bool restart) {
  if (rows.empty())
    return;
  if (restart)
    images.clear();
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [](const RecordRow& r) {
                              return !r || (!r->videoModel &&
                                            (!r->imageModels || r->imageModels->empty()));
                            }),
             rows.end());
  for (const RecordRow& row : rows) {
    const QString key = QDateTime::fromMSecsSinceEpoch(row->lastUpdateTime.value_or(0))
                            .toString(QStringLiteral("yyyy-MM-dd"));
    std::vector<MessagePhotoModel> cells;
    if (!row->videoModel) {
      for (const MessageImageModel& image : *row->imageModels) {
        cells.push_back(MessagePhotoModel{image, row});
        images << crlQ(image.value);
      }
    } else {
      MessageVideoModel& v = *row->videoModel;
      const QString md5 = crlJsonText(v.fileMd5.get());
      const QString stored = usableStoredCopy(v.localVideoOutPath, md5, *row);
      if (!stored.isEmpty()) {
        v.localVideoOutPath = stored.toStdString();
      } else {
        v.localVideoOutPath = std::string();
        const QString copy = crlDownloadedCopy(v.fileName, md5);
        if (!copy.isEmpty()) {
          v.localVideoOutPath = copy.toStdString();
          crlStoreBody(v.msgId, v.toJson());
        }
      }
      cells.push_back(MessagePhotoModel{std::nullopt, row});
    }
    if (!groups.empty() && groups.back().date == key) {
      auto& last = groups.back().photoModels;
      last.insert(last.end(), cells.begin(), cells.end());
    } else {
      groups.push_back(MessagePhotoGroupModel{key, std::move(cells)});
    }
  }
}

QCoro::Task<ContextList> contextAround(std::string convId, RecordRow hit) {
  ContextList out;
  if (!hit)
    co_return out;
  const std::int64_t time = hit->lastUpdateTime.value_or(0);
  QCoro::Task<std::vector<LocalSearchResult>> later =
      IMDbManager::instance().showContextMessagesById(convId, time, false);
  std::vector<LocalSearchResult> after = co_await std::move(later);
  QCoro::Task<std::vector<LocalSearchResult>> earlier =
      IMDbManager::instance().showContextMessagesById(convId, time, true);
  std::vector<LocalSearchResult> before = co_await std::move(earlier);
  for (LocalSearchResult& r : after)
    out.rows.push_back(crlRow(std::move(r)));
  out.index = int(out.rows.size());
  out.rows.push_back(hit);
  for (LocalSearchResult& r : before)
    out.rows.push_back(crlRow(std::move(r)));
  co_return out;
}

QCoro::Task<void> resetAllTabResultsToDefault(RecordHost host, std::string convId) {
  RecordQuery q = host.query();
  if (!convId.empty())
    q.convId = convId;
  if (q.convId.empty())
    co_return;
  RecordGlobals& g = *host.globals;
  const std::uint64_t round = ++g.round;
  const auto current = [&] { return g.round == round && host.alive(); };
  for (RecordTab tab : {RecordTab::all, RecordTab::file, RecordTab::photo, RecordTab::link}) {
    g.pageIndex[std::size_t(crlTabIndex(tab))] = 0;
    QCoro::Task<RecordRows> query = queryTab(tab, q, 0);
    RecordRows rows = co_await std::move(query);
    if (!current())
      co_return;
    if (tab == RecordTab::file)
      processFilesDownloadStatus(rows);
    if (tab == RecordTab::photo) {
      PhotoGroups groups;
      convertPhotoResultsToModel(groups, std::move(rows), g.allImageModels, true);
      host.dispatch(makeAction(host.names->setPhotoResults, std::move(groups)));
    } else {
      host.dispatch(makeAction(crlSetter(*host.names, tab), std::move(rows)));
    }
  }
}

QCoro::Task<void> loadNextPage(RecordHost host, RecordTab tab) {
  const RecordQuery q = host.query();
  if (q.convId.empty())
    co_return;
  RecordGlobals& g = *host.globals;
  const std::uint64_t round = g.round;
  int& index = g.pageIndex[std::size_t(crlTabIndex(tab))];
  ++index;
  QCoro::Task<RecordRows> query = queryTab(tab, q, std::int64_t(index) * kRecordPageSize);
  RecordRows page = co_await std::move(query);
  if (g.round != round || !host.alive() || page.empty())
    co_return;
  const RecordTabsState now = host.tabs();
  switch (tab) {
    case RecordTab::all:
    case RecordTab::link: {
      RecordRows list = tab == RecordTab::all ? now.allResults : now.linkResults;
      list.insert(list.end(), page.begin(), page.end());
      host.dispatch(makeAction(crlSetter(*host.names, tab), std::move(list)));
      break;
    }
    case RecordTab::file: {
      RecordRows list = now.fileResults;
      processFilesDownloadStatus(page);
      list.insert(list.end(), page.begin(), page.end());
      host.dispatch(makeAction(host.names->setFileResults, std::move(list)));
      break;
    }
    case RecordTab::photo: {
      PhotoGroups groups = now.photoResults;
      // The photo window's list keeps the pictures of every page loaded.
      convertPhotoResultsToModel(groups, std::move(page), g.allImageModels, false);
      host.dispatch(makeAction(host.names->setPhotoResults, std::move(groups)));
      break;
    }
  }
}

QCoro::Task<void> showContextContainerWithResult(RecordHost host, RecordRow hit) {
  const RecordQuery q = host.query();
  const std::uint64_t round = host.globals->round;
  QCoro::Task<ContextList> reading = contextAround(q.convId, std::move(hit));
  ContextList list = co_await std::move(reading);
  if (host.globals->round != round || !host.alive())
    co_return;
  host.globals->contextInitialIndex = list.index;
  host.dispatch(makeAction(host.names->setShowContextResults, std::move(list.rows)));
}

QVariantMap photoWindowData(const QStringList& images,
                            const MessageImageModel& image,
                            const std::string& convId) {
  const auto number = [](const std::optional<std::string>& s) {
    bool ok = false;
    const double v = QString::fromStdString(s.value_or("0")).toDouble(&ok);
    return ok ? v : 0.0;
  };
  const double w = number(image.width);
  const double h = number(image.height);
  std::optional<QRectF> work;
  QScreen* screen = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isWindow() && top->isVisible() && top->screen()) {
      screen = top->screen();
      break;
    }
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  if (screen)
    work = QRectF(screen->availableGeometry());
  const QRectF frame = PhotoViewGalleryPage::windowFrameForImage(work, w, h);
  QVariantList list;
  for (const QString& s : images)
    list << s;
  return PhotoViewWindowState::toInitData({{"photoList", list},
                                           {"clickImgPath", crlQ(image.value)},
                                           {"currentImageWidth", w},
                                           {"currentImageHeight", h},
                                           {"conversationId", QString::fromStdString(convId)},
                                           {"newWindowOriginX", double(frame.left())},
                                           {"newWindowOriginY", double(frame.top())},
                                           {"newWindowWidth", double(frame.width())},
                                           {"newWindowHeight", double(frame.height())}});
}

QCoro::Task<void> openPhotoWindow(QVariantMap initData) {
  QCoro::Task<void> opening = window_opener::open(std::move(initData));
  co_await std::move(opening);
}

std::int64_t nextFileProgress(std::int64_t shown, std::int64_t received, std::int64_t total) {
  if (total <= 0)
    return shown;
  const auto p = std::int64_t(std::llround(double(received) / double(total) * 100.0));
  return p - shown >= 5 ? p : shown;
}

std::int64_t nextVideoProgress(std::int64_t shown, std::int64_t received, std::int64_t total) {
  if (total <= 0)
    return shown;
  const auto p = std::int64_t(std::llround(double(received) / double(total) * 100.0));
  return p - shown > 5 ? p : shown;
}

void downloadFile(RecordRow row, std::function<void()> redraw, std::function<void()> stored) {
  if (!row || !row->fileModel)
    return;
  const QString url = crlQ(row->fileModel->downloadUrl);
  const QString name = crlQ(row->fileModel->fileName);
  const QString folder = FileUtil::getDownloadFilePath();
  FileNetManager::downloadFile(
      url,
      [row, redraw](int, const QString&) {
        ToastUtils::show(QStringLiteral("Failed"));
        row->fileModel->downloadProgress = 0;
        redraw();
      },
      [row, redraw, stored](const QString& path) {
        if (path.isEmpty() || !QFileInfo(path).isFile())
          return;
        row->fileModel->downloadProgress = 100;
        row->fileModel->localFilePath = path.toStdString();
        crlStoreBody(row->fileModel->msgId, row->fileModel->toJson());
        redraw();
        if (stored)
          stored();
        ToastUtils::show(QStringLiteral("Downloaded"));
      },
      nullptr,
      [row, redraw](std::int64_t received, std::int64_t total) {
        MessageFileModel& m = *row->fileModel;
        const std::int64_t p = nextFileProgress(m.downloadProgress, received, total);
        if (p == m.downloadProgress)
          return;
        m.downloadProgress = p;
        Log::f(QStringLiteral("progress-real:") + QString::number(p));
        redraw();
      },
      name.isEmpty() ? std::nullopt : std::optional<QString>(FileUtil::safeFileName(name)),
      folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
}

void downloadVideo(RecordRow row, std::function<void()> redraw, std::function<void()> stored) {
  if (!row || !row->videoModel)
    return;
  const QString url = crlQ(row->videoModel->fileUrl);
  if (url.isEmpty()) {
    ToastUtils::show(QStringLiteral("Failed"));
    return;
  }
  const QString name = crlQ(row->videoModel->fileName);
  FileNetManager::downloadFile(
      url,
      [row, redraw](int, const QString&) {
        ToastUtils::show(QStringLiteral("Failed"));
        row->videoModel->progress = 0;
        redraw();
      },
      [row, redraw, stored](const QString& path) {
        if (path.isEmpty() || !QFileInfo(path).isFile())
          return;
        row->videoModel->progress = 100;
        row->videoModel->localVideoOutPath = path.toStdString();
        crlStoreBody(row->videoModel->msgId, row->videoModel->toJson());
        redraw();
        if (stored)
          stored();
        ToastUtils::show(QStringLiteral("Downloaded"));
      },
      nullptr,
      [row, redraw](std::int64_t received, std::int64_t total) {
        MessageVideoModel& v = *row->videoModel;
        const std::int64_t p = nextVideoProgress(v.progress, received, total);
        if (p == v.progress)
          return;
        v.progress = p;
        redraw();
      },
      std::optional<QString>(FileUtil::safeFileName(name)));
}

void revealFile(const RecordRow& row) {
  if (!row || !row->fileModel)
    return;
  const QString path = crlQ(row->fileModel->localFilePath);
  if (!path.isEmpty())
    SchemeUtils::sendScheme(QUrl::fromLocalFile(path).toString(), true);
}

void playVideo(const RecordRow& row) {
  if (!row || !row->videoModel)
    return;
  const QString path = crlQ(row->videoModel->localVideoOutPath);
  if (!path.isEmpty())
    SchemeUtils::sendScheme(QUrl::fromLocalFile(path).toString());
}

}  // namespace ConversationRecordLogic
