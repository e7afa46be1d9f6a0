#include "utils/emotion/emotion_archive.h"

#include "tools/file_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unzip.h>

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace EmotionArchive {

namespace {

struct EarEntry {
  QString name;
  bool directory = false;
  bool include = true;
  unz64_file_pos pos{};
};

struct EarCloser {
  void operator()(void* z) const {
    if (z)
      unzClose(z);
  }
};

// A name that could leave the folder it is unpacked into.
bool earUnsafeName(const QString& name) {
  if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
      name.contains(QChar(0)))
    return true;
  if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
    return true;
  for (const QString& part : name.split(QLatin1Char('/')))
    if (part == QLatin1String(".."))
      return true;
  return false;
}

bool earInside(const QString& path, const QString& root) {
  const QString clean = QDir::cleanPath(path);
  const QString base = QDir::cleanPath(root);
  return clean.startsWith(base + QLatin1Char('/')) && clean != base;
}

}  // namespace

bool isPlainName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

Result unpack(const QString& zipPath, const QString& targetDir, const QString& fallbackFolder) {
  Result r;
  std::unique_ptr<void, EarCloser> zip(unzOpen64(QFile::encodeName(zipPath).constData()));
  if (!zip) {
    r.error = QStringLiteral("not a zip archive");
    return r;
  }
  // Every entry is checked before anything is written.
  std::vector<EarEntry> entries;
  for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
    unz_file_info64 info{};
    char name[4096];
    if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      r.error = QStringLiteral("unreadable entry");
      return r;
    }
    EarEntry e;
    e.name = QString::fromUtf8(name);
    if (earUnsafeName(e.name)) {
      r.error = QStringLiteral("entry outside the folder: ") + e.name;
      return r;
    }
    const unsigned madeBy = unsigned(info.version >> 8);
    const unsigned mode = unsigned(info.external_fa >> 16);
    if (madeBy == 3 && (mode & S_IFMT) == S_IFLNK) {
      r.error = QStringLiteral("link entry: ") + e.name;
      return r;
    }
    if (info.flag & 1) {
      r.error = QStringLiteral("encrypted entry: ") + e.name;
      return r;
    }
    e.directory = e.name.endsWith(QLatin1Char('/'));
    e.include = !e.name.startsWith(QLatin1Char('_')) && !e.name.startsWith(QLatin1Char('.'));
    unzGetFilePos64(zip.get(), &e.pos);
    entries.push_back(std::move(e));
  }

  QString folder;
  for (const EarEntry& e : entries)
    if (e.include && e.directory) {
      folder = e.name.section(QLatin1Char('/'), 0, 0);
      break;
    }
  const bool prefixed = folder.isEmpty();
  if (prefixed)
    folder = FileUtil::safeFileName(fallbackFolder);
  if (!isPlainName(folder)) {
    r.error = QStringLiteral("no package folder");
    return r;
  }

  const QString root = QDir::cleanPath(targetDir);
  const QString packageDir = root + QLatin1Char('/') + folder;
  for (const EarEntry& e : entries) {
    const QString to =
        root + QLatin1Char('/') + (prefixed ? folder + QLatin1Char('/') : QString()) + e.name;
    if (e.include && !earInside(to, root)) {
      r.error = QStringLiteral("entry outside the folder: ") + e.name;
      return r;
    }
  }

  if (QFileInfo(packageDir).isDir() || QFileInfo(packageDir).isSymLink()) {
    if (QFileInfo(packageDir).isSymLink())
      QFile::remove(packageDir);
    else
      QDir(packageDir).removeRecursively();
  }
  auto fail = [&](const QString& why) {
    QDir(packageDir).removeRecursively();
    r.error = why;
    return r;
  };
  for (EarEntry& e : entries) {
    if (!e.include)
      continue;
    const QString to = QDir::cleanPath(root + QLatin1Char('/') +
                                       (prefixed ? folder + QLatin1Char('/') : QString()) + e.name);
    if (e.directory) {
      if (!QDir().mkpath(to))
        return fail(QStringLiteral("cannot make ") + to);
      continue;
    }
    if (!QDir().mkpath(QFileInfo(to).absolutePath()))
      return fail(QStringLiteral("cannot make the folder of ") + to);
    if (unzGoToFilePos64(zip.get(), &e.pos) != UNZ_OK || unzOpenCurrentFile(zip.get()) != UNZ_OK)
      return fail(QStringLiteral("cannot read ") + e.name);
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      unzCloseCurrentFile(zip.get());
      return fail(QStringLiteral("cannot write ") + to);
    }
    char buf[16384];
    int n = 0;
    while ((n = unzReadCurrentFile(zip.get(), buf, sizeof buf)) > 0)
      if (out.write(buf, n) != n) {
        n = -1;
        break;
      }
    out.close();
    const int closed = unzCloseCurrentFile(zip.get());
    if (n < 0 || closed != UNZ_OK)
      return fail(QStringLiteral("damaged entry ") + e.name);
  }
  r.ok = true;
  r.packageFolder = folder;
  return r;
}

}  // namespace EmotionArchive
