#include "utils/photo_library.h"

#include "manager/im_file_net_manager.h"
#include "tools/file_util.h"
#include "utils/log.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
QString& plFolderOverride() {
  static QString folder;
  return folder;
}
}  // namespace

QString PhotoLibrary::folder() {
  QString f = plFolderOverride();
  if (f.isEmpty())
    f = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (f.isEmpty())
    f = QDir::homePath() + QStringLiteral("/Pictures");
  QDir().mkpath(f);
  return f;
}

void PhotoLibrary::setFolderForTest(const QString& folder) {
  plFolderOverride() = folder;
}

std::optional<QString> PhotoLibrary::saveImage(const QByteArray& bytes, const QString& title) {
  if (bytes.isEmpty())
    return std::nullopt;
  QString ext = FileUtil::contentTypeForImagedata(bytes);
  if (ext.isEmpty())
    ext = QStringLiteral("png");
  const QString path = FileNetManager::freeFileName(folder() + QLatin1Char('/') +
                                                    FileUtil::safeFileName(title) + "." + ext);
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(bytes) != bytes.size()) {
    Log::w(QStringLiteral("相册保存失败: ") + path);
    out.remove();
    return std::nullopt;
  }
  return path;
}
