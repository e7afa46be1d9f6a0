// Log archives: the listed files packed flat (entry name = file name) into one zip file.
#pragma once

#include <string>
#include <vector>

namespace lumora::platform {

class ZipUtil {
 public:
  void AddFile(const std::string& path) { files_.push_back(path); }
  void AddFileList(const std::vector<std::string>& paths) {
    files_.insert(files_.end(), paths.begin(), paths.end());
  }
  // Writes the archive (creating its folder); the list is emptied once the archive exists.
  // A file that cannot be read leaves an empty entry and does not fail the archive.
  bool ToZip(const std::string& archive);
  // Unpacking is not offered here.
  bool UnZipTo(const std::string& archive, const std::string& folder);
  const std::vector<std::string>& files() const { return files_; }

 private:
  std::vector<std::string> files_;
};

// Uploads an archive to the object storage with the signature; the access URL, or empty text
// on any failure. Blocks its thread: never call it on `util`'s own looper.
class HttpUtil;
class KestoUtil {
 public:
  static std::string DoKestotUpload(const std::string& archive,
                                    const std::string& signature,
                                    HttpUtil* util);
};

}  // namespace lumora::platform
