#include "utils/local_file_policy.h"

#include "tools/file_util.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The plain path of an absolute path or a "file://" address; "" for
// anything else (other schemes, relative paths).
QString lfpPlainPath(const QString& pathOrAddress) {
  QString p = pathOrAddress;
  if (p.startsWith(QStringLiteral("file://")))
    p = p.mid(7);
  if (!p.startsWith(QLatin1Char('/')) || p.contains(QStringLiteral("://")))
    return QString();
  return p;
}

// The resolved path of an existing regular file (symbolic links and ".."
// followed), or "".
QString lfpResolvedFile(const QString& pathOrAddress) {
  const QString p = lfpPlainPath(pathOrAddress);
  if (p.isEmpty())
    return QString();
  const QString canonical = QFileInfo(p).canonicalFilePath();
  if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
    return QString();
  return canonical;
}

bool lfpInside(const QString& path, const QString& folder) {
  if (folder.isEmpty())
    return false;
  if (folder == QStringLiteral("/"))
    return true;
  return path.startsWith(folder + QLatin1Char('/'));
}

void lfpAddText(std::vector<QString>& out, const json& map, const char* key) {
  const auto it = map.find(key);
  if (it != map.end() && it->is_string() && !it->get<std::string>().empty())
    out.push_back(QString::fromStdString(it->get<std::string>()));
}

}  // namespace

std::vector<QString> LocalFilePolicy::clientFolders() {
  std::vector<QString> out;
  for (const QString& folder :
       {FileUtil::localPath(), FileUtil::getTempImagePath(), FileUtil::getDownloadFilePath()}) {
    if (folder.isEmpty())
      continue;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (!canonical.isEmpty() && QFileInfo(canonical).isDir())
      out.push_back(canonical);
  }
  return out;
}

std::vector<QString> LocalFilePolicy::pathsNamedByBackup(const std::string& backupInfo) {
  std::vector<QString> out;
  if (backupInfo.empty())
    return out;
  const json blocks = json::parse(backupInfo, nullptr, false);
  if (!blocks.is_array())
    return out;
  for (const json& block : blocks) {
    if (!block.is_object())
      continue;
    const auto type = block.find("type");
    if (type == block.end() || !type->is_number_integer() || type->get<std::int64_t>() != 10002)
      continue;
    const auto data = block.find("data");
    if (data == block.end() || !data->is_object())
      continue;
    lfpAddText(out, *data, "localPath");
    lfpAddText(out, *data, "filePath");
    lfpAddText(out, *data, "localVideoPath");
    const auto paths = data->find("localPaths");
    if (paths == data->end() || !paths->is_string())
      continue;
    const json map = json::parse(paths->get<std::string>(), nullptr, false);
    if (!map.is_object())
      continue;
    for (const auto& [key, value] : map.items()) {
      if (value.is_string() && !value.get<std::string>().empty())
        out.push_back(QString::fromStdString(value.get<std::string>()));
    }
  }
  return out;
}

std::optional<QString> LocalFilePolicy::usableLocalFile(const QString& pathOrAddress,
                                                        std::int64_t direction,
                                                        const std::string& backupInfo) {
  const QString file = lfpResolvedFile(pathOrAddress);
  if (file.isEmpty())
    return std::nullopt;
  for (const QString& folder : clientFolders()) {
    if (lfpInside(file, folder))
      return file;
  }
  if (direction != 1)
    return std::nullopt;
  for (const QString& named : pathsNamedByBackup(backupInfo)) {
    if (lfpResolvedFile(named) == file)
      return file;
  }
  return std::nullopt;
}
