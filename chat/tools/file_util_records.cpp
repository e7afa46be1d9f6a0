// The first frame of a video and the desktop forward's record file
// "cur_share_msgTrd.json".
#include "tools/file_util.h"

#include "models/result/json/base/json_fields.h"
#include "models/transpond_message/transpond_extendInfo_entity.h"
#include "platform/videothumb/video_thumbnail.h"
#include "utils/log.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>

std::optional<QString> FileUtil::getVideoFirstFrame(const QString& videoPath,
                                                    platform::videothumb::VideoFacts* facts) {
  if (videoPath.isEmpty())
    return std::nullopt;
  const QString folder = localPath() + QStringLiteral("/videothumb");
  if (!makePrivateDir(folder))
    throw std::runtime_error("cannot create the video thumbnail folder");
  platform::videothumb::Options options;
  options.timeMs = 0;
  options.quality = 100;
  // A missing or broken video throws ThumbnailError (a std::runtime_error) to the caller.
  return QString::fromStdString(platform::videothumb::thumbnailFile(
      getRealFilePath(videoPath).toStdString(), folder.toStdString(), options, facts));
}

QString FileUtil::writeShareMsgTrd(const std::vector<DialogueProvider>& rows, const QString& name) {
  std::vector<const DialogueProvider*> order;
  order.reserve(rows.size());
  for (const auto& row : rows)
    order.push_back(&row);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return a->lastUpdateTime.value_or(0) < b->lastUpdateTime.value_or(0);
  });
  Json list = Json::array();
  for (const auto* row : order) {
    TranspondExtendEntity element;
    static_cast<DialogueProvider&>(element) = *row;
    list.push_back(element.toJson());
  }
  return saveDataToTmpFile(QString::fromStdString(json_fields::encode(list)), name,
                           getTempFilePath());
}

std::optional<std::vector<TranspondExtendEntity>> FileUtil::readShareMsgTrd(const QString& path,
                                                                            const QString& md5) {
  // A record whose digest differs from the one its message carries is not
  // the file that was sent (cut short, or replaced).
  if (md5.isEmpty() || !checkIfFileExists(path, md5)) {
    Log::w(QStringLiteral("合并转发记录文件校验失败: ") + path);
    return std::nullopt;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Log::w(QStringLiteral("合并转发记录文件无法读取: ") + path);
    return std::nullopt;
  }
  const QByteArray bytes = file.readAll();
  const Json list =
      Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (!list.is_array()) {
    Log::w(QStringLiteral("合并转发记录文件格式错误: ") + path);
    return std::nullopt;
  }
  std::vector<TranspondExtendEntity> out;
  out.reserve(list.size());
  try {
    for (const auto& element : list) {
      TranspondExtendEntity row;
      row.fromJson(element);
      out.push_back(std::move(row));
    }
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("合并转发记录文件格式错误: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
  return out;
}
