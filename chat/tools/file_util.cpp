#include "tools/file_util.h"

#include "common/zorvi_nav_config.h"
#include "models/zorvi_base_info.h"
#include "tools/data_utils.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include "platform/filedialogs/file_dialogs.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

namespace {
QString ensured(const QString& path) {
  FileUtil::makePrivateDir(path);
  return path;
}

QString twoDecimals(double v) {
  return QString::number(v, 'f', 2);
}

std::optional<ZVFile> pick(const QString& filter) {
  const QStringList chosen = platform::filedialogs::openFiles(nullptr, QString(), filter, false);
  const QString path = chosen.isEmpty() ? QString() : chosen.front();
  if (path.isEmpty()) {
    Log::f("用户停止了选择文件");
    return std::nullopt;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read the picked file");
  const QByteArray bytes = file.readAll();
  ZVFile picked;
  picked.name = QFileInfo(path).fileName();
  picked.path = path;
  picked.size = bytes.size();
  picked.md5 = FileUtil::fileToMd5(path, bytes);
  return picked;
}
}  // namespace

bool FileUtil::makePrivateDir(const QString& path) {
  // Every folder made here is 0700 whatever the process's umask: mkdir's mode is only narrowed
  // by it, and the parents are made one by one instead of by mkpath's default mode.
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  QStringList missing;
  for (QString at = clean; !at.isEmpty() && !QFileInfo::exists(at);) {
    missing.prepend(at);
    const QString up = QFileInfo(at).absolutePath();
    if (up == at)
      break;
    at = up;
  }
  for (const QString& dir : missing) {
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  if (!QFileInfo(clean).isDir())
    return false;
  constexpr QFileDevice::Permissions kOwnerOnly =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  const QFileDevice::Permissions now = QFileInfo(path).permissions();
  const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                          QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::WriteOther | QFileDevice::ExeOther;
  if (now & others)
    QFile::setPermissions(path, kOwnerOnly);
  return true;
}

QString toString(ZV_FileType type) {
  static const char* names[] = {"Image", "Video", "Audio", "Word", "Excel", "PPT",
                                "Pdf",   "Txt",   "Html",  "Zip",  "Unknow"};
  return QStringLiteral("ZV_FileType.") + QLatin1String(names[static_cast<int>(type)]);
}

QString FileUtil::applicationSupportPath() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty())
    base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/zorvi");
}

QString FileUtil::temporaryPath() {
  return QDir::tempPath();
}

QString FileUtil::downloadsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString FileUtil::localPath() {
  return ensured(applicationSupportPath() + QLatin1Char('/') +
                 ZorviBaseInfo::_instance().userNameMd5());
}

QString FileUtil::userPath() {
  const auto dir = StorageUtil::_ins().getString(QStringLiteral("user_dir"));
  return dir && !dir->isEmpty() ? *dir : applicationSupportPath();
}

QString FileUtil::getDownloadFilePath() {
  const auto dir = StorageUtil::_ins().getString(QStringLiteral("file_dir"));
  if (dir && !dir->isEmpty())
    return *dir;
  return downloadsPath();
}

QString FileUtil::downloadFilePathWithName(const QString& name) {
  return getDownloadFilePath() + QLatin1Char('/') + safeFileName(name);
}

QString FileUtil::getTempFilePath() {
  return ensured(localPath() + QStringLiteral("/zvsave"));
}

QString FileUtil::getTempImageFilePath() {
  return ensured(localPath() + QStringLiteral("/tempimage"));
}

QString FileUtil::getServiceEmotionPath() {
  return ensured(localPath() + QStringLiteral("/emotion")) + QLatin1Char('/');
}

QString FileUtil::getTempImagePath() {
  return ensured(temporaryPath() + QStringLiteral("/temp_image")) + QLatin1Char('/');
}

QString FileUtil::downloadPubKeyDir() {
  return applicationSupportPath() + QStringLiteral("/zorvi");
}

QString FileUtil::downloadPubKeyPath() {
  return downloadPubKeyDir() + QLatin1Char('/') + safeFileName(ZorviNavConfig::pubkey);
}

QString FileUtil::getFormatFileSize(std::int64_t bytes) {
  if (bytes < 1024)
    return QString::number(bytes) + QLatin1Char('B');
  if (bytes < 1048576)
    return twoDecimals(bytes / 1024.0) + QLatin1Char('K');
  if (bytes >= 1073741824)
    return twoDecimals(bytes / 1073741824.0) + QLatin1Char('G');
  return twoDecimals(bytes / 1048576.0) + QLatin1Char('M');
}

QString FileUtil::getFileSizeString(std::int64_t bytes) {
  if (bytes == 0)
    return QStringLiteral("无效的空文件!");
  if (bytes > 1073741824)
    return QStringLiteral("文件太大 暂时不支持大文件发送!");
  if (bytes <= 1048576)
    return twoDecimals(bytes / 1024.0) + QStringLiteral("KB");
  return twoDecimals(bytes / 1048576.0) + QStringLiteral("MB");
}

std::int64_t FileUtil::getTotalFileSizeInDir(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink())
    return 0;  // a link is not followed out of the folder
  if (info.isFile())
    return info.size();
  if (!info.isDir())
    return 0;
  std::int64_t total = 0;
  const auto entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                QDir::Hidden | QDir::System);
  for (const QFileInfo& e : entries)
    total += getTotalFileSizeInDir(e.filePath());
  return total;
}

QStringList FileUtil::cacheFolders() {
  QStringList out;
  const QString support = applicationSupportPath();
  const QFileInfo keys(downloadPubKeyDir());
  for (const QFileInfo& user :
       QDir(support).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (user.isSymLink() || user.fileName() == QLatin1String("db") || user == keys)
      continue;
    for (const char* sub : {"tempFile", "zvsave", "tempimage"}) {
      const QString path = user.filePath() + QLatin1Char('/') + QLatin1String(sub);
      if (QFileInfo(path).isDir())
        out << path;
    }
  }
  const QString pictures = temporaryPath() + QStringLiteral("/temp_image");
  if (QFileInfo(pictures).isDir())
    out << pictures;
  return out;
}

QString FileUtil::getTemporaryDirectoryFileSize() {
  std::int64_t total = 0;
  for (const QString& folder : cacheFolders())
    total += getTotalFileSizeInDir(folder);
  return getFormatFileSize(total);
}

void FileUtil::clearAllFiles(const QString& path, bool deleteSelf) {
  const QFileInfo info(path);
  if (info.isDir() && !info.isSymLink()) {
    const auto entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                  QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entries)
      clearAllFiles(e.filePath(), true);
    if (deleteSelf)
      QDir().rmdir(path);
    return;
  }
  if (deleteSelf && (info.exists() || info.isSymLink()))
    QFile::remove(path);
}

void FileUtil::clearTemporaryDirectoryFiles() {
  for (const QString& folder : cacheFolders())
    clearAllFiles(folder, false);
}

ZV_FileType FileUtil::getFileTypeByFileExtension(const QString& extension) {
  QString e = extension.toLower();
  if (e.startsWith(QLatin1Char('.')))
    e.remove(0, 1);
  static const std::pair<ZV_FileType, QStringList> table[] = {
      {ZV_FileType::Word, {"doc", "docx"}},
      {ZV_FileType::Excel, {"xlsx", "cvs"}},
      {ZV_FileType::Html, {"html", "htm"}},
      {ZV_FileType::Image, {"png", "jpg", "jpeg", "webp", "gif"}},
      {ZV_FileType::Audio, {"mp3", "wav", "caf", "aif"}},
      {ZV_FileType::PPT, {"ppt", "pptx"}},
      {ZV_FileType::Pdf, {"pdf"}},
      {ZV_FileType::Txt, {"txt"}},
      {ZV_FileType::Video, {"mp4", "m4v", "mov", "m2v", "3gp", "3g2"}},
      {ZV_FileType::Zip, {"zip", "rar", "arj", "z"}},
  };
  for (const auto& [type, extensions] : table) {
    if (extensions.contains(e))
      return type;
  }
  return ZV_FileType::Unknow;
}

QString FileUtil::getFileIconWithExtension(const QString& extension) {
  switch (getFileTypeByFileExtension(extension)) {
    case ZV_FileType::Word:
      return QStringLiteral("chat_files_word");
    case ZV_FileType::Excel:
      return QStringLiteral("chat_files_excel");
    case ZV_FileType::Html:
      return QStringLiteral("chat_files_html");
    case ZV_FileType::Image:
      return QStringLiteral("chat_files_image");
    case ZV_FileType::Audio:
      return QStringLiteral("chat_files_music");
    case ZV_FileType::PPT:
      return QStringLiteral("chat_files_ppt");
    case ZV_FileType::Pdf:
      return QStringLiteral("chat_files_pdf");
    case ZV_FileType::Txt:
      return QStringLiteral("chat_files_txt");
    case ZV_FileType::Video:
      return QStringLiteral("chat_files_video");
    case ZV_FileType::Zip:
      return QStringLiteral("chat_files_zip");
    case ZV_FileType::Unknow:
      break;
  }
  return QStringLiteral("chat_files_unknow");
}

QString FileUtil::generateMD5(const std::optional<QByteArray>& bytes) {
  if (!bytes)
    return QString();
  return ZorviBaseInfo::generate_MD5(*bytes);
}

QString FileUtil::fileToMd5(const QString& path, const std::optional<QByteArray>& bytes) {
  return fileMd5Read(readFileMd5(path), bytes);
}

QString FileUtil::readFileMd5(const QString& path) {
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
    return QString();
  QCryptographicHash hash(QCryptographicHash::Md5);
  if (!hash.addData(&file))
    return QString();
  return QString::fromLatin1(hash.result().toHex());
}

QString FileUtil::fileMd5Read(const QString& md5, const std::optional<QByteArray>& bytes) {
  Log::d(QStringLiteral("fileToMd5 ") + md5);
  if (md5.isEmpty() && bytes)
    return generateMD5(bytes);
  return md5;
}

bool FileUtil::checkIfFileExists(const QString& path, const QString& md5) {
  if (path.isEmpty())
    return false;
  if (!QFileInfo(path).isFile())
    return false;
  // Digests arrive in either case (servers and other clients differ).
  return md5.isEmpty() || fileToMd5(path).compare(md5, Qt::CaseInsensitive) == 0;
}

QString FileUtil::getRealFilePath(const QString& text) {
  QString out = text;
  return out.remove(QStringLiteral("file://"));
}

QString FileUtil::contentTypeForImagedata(const QByteArray& b) {
  if (b.isEmpty())
    return QString();
  const auto u = [&](int i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  if (u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF)
    return QStringLiteral("jpg");
  if (u(0) == 0x89 && b.mid(1, 3) == "PNG")
    return QStringLiteral("png");
  if (b.startsWith("GIF8"))
    return QStringLiteral("gif");
  if (b.size() >= 4 && b.startsWith("II*") && u(3) == 0)
    return QStringLiteral("tiff");
  if (u(0) == 'R' && b.size() > 12)
    return QStringLiteral("webp");
  return QString();
}

QString FileUtil::contentTypeForFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QString();
  return contentTypeForImagedata(file.read(64));
}

std::optional<ZVFile> FileUtil::selectImage() {
  return pick(QStringLiteral("file (*.jpg *.png *.jpeg *.gif)"));
}

std::optional<ZVFile> FileUtil::selectFile() {
  return pick(QStringLiteral("file (*)"));
}

QString FileUtil::saveDataToTmpFile(const QString& data,
                                    const QString& name,
                                    const QString& folder) {
  const QString dir = folder.isEmpty() ? localPath() + QStringLiteral("/tempFile") : folder;
  if (!QDir().mkpath(dir))
    throw std::runtime_error("cannot create the folder for a temporary file");
  const QString fileName = name.isEmpty()
                               ? QString::number(DateUtil::nowMs()) + QStringLiteral(".txt")
                               : safeFileName(name);
  const QString path = dir + QLatin1Char('/') + fileName;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(data.toUtf8()) < 0 || !file.commit())
    throw std::runtime_error("cannot write the temporary file");
  return path;
}

QString FileUtil::safeFileName(const QString& name) {
  QString base = name;
  const qsizetype cut =
      std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0)
    base = base.mid(cut + 1);
  QString out;
  out.reserve(base.size());
  for (const QChar c : base) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Format)
      continue;
    out.append(c);
  }
  out = out.trimmed();
  while (out.startsWith(QLatin1Char('.')))
    out.remove(0, 1);
  if (out.isEmpty())
    out = QStringLiteral("file");
  return out;
}
