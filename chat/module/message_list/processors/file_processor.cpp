#include "module/message_list/processors/file_processor.h"

#include "manager/im_database_manager.h"
#include "manager/im_file_net_manager.h"
#include "module/message_list/message_list_state.h"
#include "module/message_list/processors/message_menu_actions.h"
#include "page/conversation_transpond_page/conversation_transpond_page.h"
#include "provider/chat_convert.h"
#include "tools/file_util.h"
#include "tools/scheme_utils.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/toast_utils.h"

#include "platform/async/spawn.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {

QString fpQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

bool fpNoLocalPath(const MessageFileModel& m) {
  return !m.localFilePath || m.localFilePath->empty();
}

QCoro::Task<void> fpStore(std::shared_ptr<DialogueProvider> row, MessageFileModel model) {
  row->fileModel = model;
  row->extendInfo = model.toJson().dump();
  co_await IMDbManager::instance().updateExtendInfoInMessages(row->msgid, row->extendInfo);
}

}  // namespace

MessageFileModel FileMessageProcessor::fileModelOf(const DialogueProvider& row) {
  const std::string text = row.extendInfo && !row.extendInfo->empty()
                               ? *row.extendInfo
                               : row.content.value_or(std::string());
  MessageFileModel m;
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_object())
    m.fromJson(j);
  return m;
}

QString FileMessageProcessor::extensionOf(const QString& fileName) {
  const int dot = int(fileName.lastIndexOf(QLatin1Char('.')));
  return dot < 0 ? fileName : fileName.mid(dot + 1);
}

bool FileMessageProcessor::isDownloading(const DialogueProvider& row) {
  return row.downloadIndeterminate || (row.downloadProgress > 0 && row.downloadProgress < 100);
}

FileMessageProcessor::Marks FileMessageProcessor::marksOf(const DialogueProvider& row) {
  const MessageFileModel m = fileModelOf(row);
  Marks k;
  const bool noLocal = fpNoLocalPath(m);
  k.notDownloaded = row.downloadProgress == 0 && !row.downloadIndeterminate && noLocal;
  k.uploadBar = row.type.value_or(0) == 5 && (row.status.value_or(2) & 3) == 1;
  k.upload = row.progress / 100.0;
  k.downloadBar = (row.downloadProgress > 0 || row.downloadIndeterminate) && noLocal;
  k.download = row.downloadProgress / 100.0;
  k.indeterminate = row.downloadIndeterminate && noLocal;
  return k;
}

QString FileMessageProcessor::localPathOf(const DialogueProvider& row,
                                          const MessageFileModel& model) {
  const std::int64_t direction = row.direction.value_or(0);
  const std::string backup = row.backupInfo.value_or(std::string());
  if (!fpNoLocalPath(model)) {
    if (auto usable = LocalFilePolicy::usableLocalFile(fpQ(model.localFilePath), direction, backup))
      return *usable;
  }
  QString path;
  for (const QString& named : LocalFilePolicy::pathsNamedByBackup(backup)) {
    if (QFileInfo(named).isFile())
      path = named;
  }
  if (!path.isEmpty()) {
    // The backup's path counts only as the user's own sent file (the policy).
    if (auto usable = LocalFilePolicy::usableLocalFile(path, direction, backup))
      return *usable;
  }
  return FileUtil::downloadFilePathWithName(fpQ(model.fileName));
}

QCoro::Task<void> FileMessageProcessor::onClick(std::shared_ptr<DialogueProvider> row,
                                                Dispatch dispatch,
                                                bool inViewer) {
  if (inViewer) {
    openExtendFile(std::move(row), std::move(dispatch));
    co_return;
  }
  MessageFileModel model = fileModelOf(*row);
  const QString path = localPathOf(*row, model);
  const QString fileMd5 = fpQ(model.fileMd5);
  const bool exists = QFileInfo(path).isFile();
  Log::d(QStringLiteral("file processcer filePath =") + path + QStringLiteral(" fileMd5 = ") +
         fileMd5 + QStringLiteral(" fileExists = ") +
         (exists ? QStringLiteral("true") : QStringLiteral("false")));
  if (exists) {
    const QString localMd5 = FileUtil::fileToMd5(path);
    Log::d(QStringLiteral("file processcer localFileMd5 =") + localMd5);
    if (!fileMd5.isEmpty() && fileMd5.compare(localMd5, Qt::CaseInsensitive) == 0) {
      OwnSentFile own{row->direction.value_or(0), row->backupInfo.value_or(std::string()), fileMd5};
      SchemeUtils::sendScheme(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), false, false,
                              SchemeOrigin::userAction, own);
      row->downloadProgress = 100;
      row->downloadIndeterminate = false;
      model.localFilePath = path.toStdString();
      co_await fpStore(row, model);
      dispatch(MessageListComponentActionCreator::updateMessage(row));
      co_return;
    }
  }
  if (isDownloading(*row))
    co_return;
  model.localFilePath = std::string();
  co_await fpStore(row, model);
  dispatch(platform::pages::makeAction(MessageListComponentAction::downloadFile, row));
}

void FileMessageProcessor::openExtendFile(std::shared_ptr<DialogueProvider> row,
                                          Dispatch dispatch) {
  if (!row)
    return;
  MessageFileModel model = fileModelOf(*row);
  QString path;
  if (auto own = LocalFilePolicy::usableLocalFile(fpQ(model.localFilePath), 0, std::string()))
    path = *own;
  else if (const QString name = FileUtil::safeFileName(fpQ(model.fileName)); !name.isEmpty())
    path = FileUtil::downloadFilePathWithName(name);
  const QString fileMd5 = fpQ(model.fileMd5);
  if (!path.isEmpty() && !fileMd5.isEmpty() && QFileInfo(path).isFile()) {
    QString localMd5 = FileUtil::fileToMd5(path);
    if (localMd5.isEmpty()) {
      QFile f(path);
      if (f.open(QIODevice::ReadOnly))
        localMd5 = FileUtil::generateMD5(f.readAll());
    }
    if (fileMd5.compare(localMd5, Qt::CaseInsensitive) == 0) {
      SchemeUtils::sendScheme(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
      model.localFilePath = path.toStdString();
      row->extendInfo = model.toJson().dump();
      row->fileModel = model;
      return;
    }
  }
  if (row->downloadProgress > 0 && row->downloadProgress < 100)
    return;
  downloadExtendFile(std::move(row), std::move(dispatch));
}

void FileMessageProcessor::downloadExtendFile(std::shared_ptr<DialogueProvider> row,
                                              Dispatch dispatch) {
  if (!row)
    return;
  MessageFileModel model = fileModelOf(*row);
  row->fileModel = model;
  const QString name = FileUtil::safeFileName(fpQ(model.fileName));
  const auto changed = [row, dispatch](const MessageFileModel& m) {
    row->fileModel = m;
    row->extendInfo = m.toJson().dump();
    if (dispatch)
      dispatch(ConversationTranspondActionCreator::changeMessage(row));
  };
  FileNetManager::downloadFile(
      fpQ(model.downloadUrl),
      [](int code, const QString& message) {
        Log::w(QStringLiteral("转发消息下载文件失败 ") + QString::number(code) +
               QStringLiteral(" ") + message);
        ToastUtils::show(QStringLiteral("下载失败"));
      },
      [row, changed](const QString& saved) {
        if (saved.isEmpty() || !QFileInfo(saved).isFile())
          return;
        MessageFileModel m = row->fileModel.value_or(MessageFileModel());
        m.localFilePath = saved.toStdString();
        row->downloadProgress = 100;
        row->downloadIndeterminate = false;
        changed(m);
        SchemeUtils::sendScheme(QUrl::fromLocalFile(saved).toString(QUrl::FullyEncoded));
      },
      nullptr,
      [row, changed](std::int64_t received, std::int64_t total) {
        Log::d(QStringLiteral("转发消息下载文件进度 ") + QString::number(received) +
               QStringLiteral(" ") + QString::number(total));
        MessageFileModel m = row->fileModel.value_or(MessageFileModel());
        m.localFilePath = std::string();
        MessageFileDownload::applyProgress(*row, received, total);
        changed(m);
      },
      name.isEmpty() ? std::nullopt : std::optional<QString>(name));
}

void MessageFileDownload::applyProgress(DialogueProvider& row,
                                        std::int64_t received,
                                        std::int64_t total) {
  // Without a size the bar runs without a percentage.
  if (total <= 0) {
    row.downloadIndeterminate = true;
    return;
  }
  row.downloadIndeterminate = false;
  row.downloadProgress =
      double(std::clamp(received, std::int64_t{0}, total)) * 100.0 / double(total);
}

void MessageFileDownload::start(std::shared_ptr<DialogueProvider> row,
                                FileMessageProcessor::Dispatch dispatch,
                                std::function<bool()> stillCurrent) {
  MessageFileModel model = FileMessageProcessor::fileModelOf(*row);
  row->fileModel = model;
  const QString url = fpQ(model.downloadUrl);
  const QString name = fpQ(model.fileName);
  auto failure = [row, dispatch](int code, const QString& message) {
    Log::w(QStringLiteral("file download failed: ") + QString::number(code) + QStringLiteral(" ") +
           message);
    ToastUtils::show(QStringLiteral("下载失败"));
    row->downloadProgress = 0;
    row->downloadIndeterminate = false;
    dispatch(MessageListComponentActionCreator::updateMessage(row));
  };
  auto success = [row, dispatch, stillCurrent](const QString& path) {
    if (!stillCurrent())
      return;
    ToastUtils::show(path.section(QLatin1Char('/'), -1) + QStringLiteral(" 下载完成"));
    if (!QFileInfo(path).isFile() || !stillCurrent())
      return;
    MessageFileModel m = row->fileModel.value_or(MessageFileModel());
    m.localFilePath = path.toStdString();
    row->downloadProgress = 100;
    row->downloadIndeterminate = false;
    platform::async::spawn([](std::shared_ptr<DialogueProvider> r, MessageFileModel fm,
                              FileMessageProcessor::Dispatch d) -> QCoro::Task<void> {
      co_await fpStore(r, fm);
      d(MessageListComponentActionCreator::updateMessage(r));
    }(row, m, dispatch));
  };
  auto progress = [row, dispatch](std::int64_t received, std::int64_t total) {
    applyProgress(*row, received, total);
    dispatch(MessageListComponentActionCreator::updateMessage(row));
  };
  FileNetManager::downloadFile(url, failure, success, nullptr, progress, name);
}
