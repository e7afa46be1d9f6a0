#include "utils/emotion/emotion_file_util.h"

#include "utils/emotion/emotion_xml.h"
#include "utils/log.h"

#include "platform/errorreport/error_report.h"

#include <QFile>

namespace {

QString emotionImagePath(const QString& base, const std::optional<std::string>& name) {
  // A file name that leaves the package's folder names nothing.
  if (!name || name->empty() || !emotion_xml::staysInside(*name))
    return QString();
  return base + QString::fromStdString(*name);
}

}  // namespace

std::shared_ptr<EmotionMap> EmotionFileUtil::parseXml(const QByteArray& xml) const {
  const auto package =
      emotion_xml::parsePackage(std::string_view(xml.constData(), std::size_t(xml.size())));
  if (!package)
    return nullptr;
  auto map = std::make_shared<EmotionMap>();
  map->pkgId = QString::fromStdString(package->pkgId);
  map->name = QString::fromStdString(package->name);
  map->showAll = int(package->showAll);
  for (const auto& face : package->faces) {
    auto e = std::make_shared<EmotionEntity>();
    e->shortcut = QString::fromStdString(face.shortcut);
    e->id = QString::fromStdString(face.id);
    e->fileOrg = emotionImagePath(path, face.fileOrg);
    e->fileFixed = emotionImagePath(path, face.fileFixed);
    e->isSmall = map->showAll == 1;
    map->putEntity(e->shortcut, e);
  }
  return map;
}

QCoro::Task<QByteArray> EmotionFileUtil::loadAsset(QString assetPath) {
  QFile f(QStringLiteral(":/") + assetPath);
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read the asset " + assetPath.toStdString());
  co_return f.readAll();
}

QCoro::Task<std::shared_ptr<EmotionMap>> EmotionFileUtil::getEmotionMap() const {
  QByteArray text;
  std::exception_ptr failure;
  QString what;
  try {
    const QString asset = path + fileName;
    text = co_await loadAsset(asset);
  } catch (const std::exception& e) {
    failure = std::current_exception();
    what = QString::fromUtf8(e.what());
  }
  if (failure) {
    auto capture = platform::errorreport::ErrorReport::captureException(failure);
    co_await std::move(capture);
    Log::w(QStringLiteral("读取表情文件异常 : ") + what);
  }
  co_return parseXml(text);
}

QCoro::Task<std::shared_ptr<EmotionMap>> EmotionFileUtil::getExtEmotionMap() const {
  QFile f(path + fileName);
  if (!f.exists())
    co_return std::shared_ptr<EmotionMap>();
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + f.fileName().toStdString());
  co_return parseXml(f.readAll());
}
