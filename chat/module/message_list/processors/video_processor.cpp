#include "module/message_list/processors/video_processor.h"

#include "manager/im_database_manager.h"
#include "manager/im_file_net_manager.h"
#include "tools/file_util.h"
#include "tools/scheme_utils.h"
#include "utils/log.h"
#include "utils/toast_utils.h"

#include "platform/async/spawn.h"

#include <QFileInfo>
#include <QUrl>

#include <cmath>
#include <set>

namespace {

std::set<std::string>& vpRunning() {
  static std::set<std::string> s;
  return s;
}

std::optional<std::int64_t> vpWhole(const std::optional<std::string>& text) {
  const QString t = QString::fromStdString(text.value_or(std::string()));
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok);
  if (!ok)
    return std::nullopt;
  return v;
}

QString vpMd5(const MessageVideoModel& m) {
  const Json& j = m.fileMd5.get();
  if (j.is_string())
    return QString::fromStdString(j.get<std::string>());
  return QString();
}

}  // namespace

std::optional<QSizeF> VideoMessageProcessor::thumbSize(const MessageVideoModel& model) {
  const auto w = vpWhole(model.width);
  const auto h = vpWhole(model.height);
  if (!w || !h)
    return std::nullopt;
  const double ratio = (*w == 0 || *h == 0) ? 0.75 : double(*w) / double(*h);
  return QSizeF(ratio * 200.0, 200.0);
}

VideoMessageProcessor::Mark VideoMessageProcessor::markOf(const MessageVideoModel& model) {
  if (model.localVideoOutPath && !model.localVideoOutPath->empty())
    return Mark::play;
  return model.progress >= 1 ? Mark::percent : Mark::download;
}

std::optional<int> VideoMessageProcessor::progressStep(int stored,
                                                       std::int64_t received,
                                                       std::int64_t total) {
  if (total <= 0)
    return std::nullopt;
  const int percent = int(std::lround(double(received) / double(total) * 100.0));
  if (percent - stored > 5)
    return percent;
  return std::nullopt;
}

bool VideoMessageProcessor::isDownloading(const std::string& msgid) {
  return vpRunning().count(msgid) > 0;
}

void VideoMessageProcessor::downloadVideo(std::shared_ptr<DialogueProvider> row,
                                          Refresh refresh,
                                          bool store) {
  if (!row->videoModel)
    return;
  const std::string id = row->msgid.value_or(std::string());
  if (!vpRunning().insert(id).second)
    return;  // already downloading
  const MessageVideoModel& m = *row->videoModel;
  const QString url = QString::fromStdString(m.fileUrl.value_or(std::string()));
  const QString name = QString::fromStdString(m.fileName.value_or(std::string()));
  auto failure = [row, refresh, id](int code, const QString& message) {
    vpRunning().erase(id);
    Log::w(QStringLiteral("video download failed: ") + QString::number(code) + QStringLiteral(" ") +
           message);
    ToastUtils::show(QStringLiteral("Failed"));
    row->videoModel->progress = 0;
    refresh(row);
  };
  auto success = [row, refresh, id, store](const QString& path) {
    vpRunning().erase(id);
    if (!QFileInfo(path).isFile())
      return;
    row->videoModel->progress = 100;
    row->videoModel->localVideoOutPath = path.toStdString();
    if (!store) {
      refresh(row);
      ToastUtils::show(QStringLiteral("Downloaded"));
      return;
    }
    platform::async::spawn([](std::shared_ptr<DialogueProvider> r, Refresh f) -> QCoro::Task<void> {
      const std::string json = r->videoModel->toJson().dump();
      r->extendInfo = json;
      co_await IMDbManager::instance().updateExtendInfoInMessages(r->msgid, json);
      f(r);
      ToastUtils::show(QStringLiteral("Downloaded"));
    }(row, refresh));
  };
  auto progress = [row, refresh](std::int64_t received, std::int64_t total) {
    if (auto step = progressStep(int(row->videoModel->progress), received, total)) {
      row->videoModel->progress = *step;
      refresh(row);
    }
  };
  FileNetManager::downloadFile(url, failure, success, nullptr, progress, name);
}

void VideoMessageProcessor::play(std::shared_ptr<DialogueProvider> row,
                                 Refresh refresh,
                                 bool store) {
  if (!row->videoModel)
    return;
  MessageVideoModel& m = *row->videoModel;
  const QString path = QString::fromStdString(m.localVideoOutPath.value_or(std::string()));
  if (FileUtil::checkIfFileExists(path, vpMd5(m))) {
    SchemeUtils::sendScheme(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    return;
  }
  m.localVideoOutPath = std::string();
  downloadVideo(std::move(row), std::move(refresh), store);
}
