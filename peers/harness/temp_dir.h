// A private (0700) temporary directory, removed with everything in it when the
// object goes. Tests put their files, certificates and sockets here.
#pragma once

#include <string>

namespace peers {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "suite-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace peers
