#include "dkw/util/zip_util.h"

#include <minizip/zip.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "base/fs/fs.h"
#include "base/log/log_writer.h"

namespace lumora::platform {
namespace {

constexpr size_t kCopyChunk = 16384;

std::string EntryName(const std::string& path) {
  size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos)
    cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool ZipUtil::ToZip(const std::string& archive) {
  std::string parent = fs::GetParentDir(archive);
  if (!parent.empty() && !fs::IsExist(parent) && !fs::CreatePath(parent)) {
    DKW_LOG_E << "create parent dir failed";
    return false;
  }
  zipFile zf = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zf) {
    DKW_LOG_E << "error opening " << archive;
    return false;
  }
  std::vector<char> buffer(kCopyChunk);
  for (const std::string& path : files_) {
    zip_fileinfo info{};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = local.tm_sec;
    info.tmz_date.tm_min = local.tm_min;
    info.tmz_date.tm_hour = local.tm_hour;
    info.tmz_date.tm_mday = local.tm_mday;
    info.tmz_date.tm_mon = local.tm_mon;
    info.tmz_date.tm_year = local.tm_year + 1900;
    std::string name = EntryName(path);
    if (zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
      DKW_LOG_E << "error in opening zip file" << name;
      continue;
    }
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
      DKW_LOG_E << "error in opening for reading " << path;
      zipCloseFileInZip(zf);
      continue;
    }
    bool ok = true;
    for (;;) {
      size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
      if (n < buffer.size() && !std::feof(in)) {
        DKW_LOG_E << "error in reading " << path;
        ok = false;
        break;
      }
      if (n > 0 && zipWriteInFileInZip(zf, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
        DKW_LOG_E << "error in writing zip file" << path;
        ok = false;
        break;
      }
      if (n < buffer.size())
        break;
    }
    std::fclose(in);
    if (zipCloseFileInZip(zf) != ZIP_OK && ok)
      DKW_LOG_E << "error in closing zip file" << path;
  }
  int closed = zipClose(zf, nullptr);
  files_.clear();
  if (closed != ZIP_OK) {
    DKW_LOG_E << "error in closing zip file" << archive;
    return false;
  }
  return true;
}

bool ZipUtil::UnZipTo(const std::string&, const std::string&) {
  return false;
}

}  // namespace lumora::platform
