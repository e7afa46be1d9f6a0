#include "utils/zip_writer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

namespace {

zip_fileinfo zipEntryInfo(const QString& file) {
  zip_fileinfo info{};
  const QDateTime t = QFileInfo(file).lastModified();
  info.tmz_date.tm_sec = t.time().second();
  info.tmz_date.tm_min = t.time().minute();
  info.tmz_date.tm_hour = t.time().hour();
  info.tmz_date.tm_mday = t.date().day();
  info.tmz_date.tm_mon = t.date().month() - 1;
  info.tmz_date.tm_year = t.date().year();
  return info;
}

bool zipAddFile(zipFile zip, const ZipWriter::Entry& entry, QString* error) {
  QFile in(entry.second);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = entry.second + QStringLiteral(": ") + in.errorString();
    return false;
  }
  const zip_fileinfo info = zipEntryInfo(entry.second);
  const QByteArray name = entry.first.toUtf8();
  // Bit 11 of the flags: the name is UTF-8.
  if (zipOpenNewFileInZip4_64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1 << 11, 1) != ZIP_OK) {
    *error = QStringLiteral("cannot add ") + entry.first;
    return false;
  }
  bool ok = true;
  while (ok) {
    const QByteArray chunk = in.read(1 << 16);
    if (chunk.isEmpty())
      break;
    ok = zipWriteInFileInZip(zip, chunk.constData(), unsigned(chunk.size())) == ZIP_OK;
  }
  if (in.error() != QFileDevice::NoError)
    ok = false;
  if (zipCloseFileInZip(zip) != ZIP_OK)
    ok = false;
  if (!ok)
    *error = QStringLiteral("cannot write ") + entry.first;
  return ok;
}

}  // namespace

bool ZipWriter::write(const QString& zipPath, const QList<Entry>& entries, QString* error) {
  QString why;
  QFile::remove(zipPath);
  zipFile zip = zipOpen64(QFile::encodeName(zipPath).constData(), APPEND_STATUS_CREATE);
  if (!zip) {
    why = QStringLiteral("cannot create ") + zipPath;
  } else {
    bool ok = true;
    for (const Entry& e : entries) {
      ok = zipAddFile(zip, e, &why);
      if (!ok)
        break;
    }
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
      ok = false;
      why = QStringLiteral("cannot finish ") + zipPath;
    }
    if (ok)
      return true;
  }
  QFile::remove(zipPath);
  if (error)
    *error = why;
  return false;
}
