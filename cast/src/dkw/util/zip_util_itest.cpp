#include "dkw/util/zip_util.h"

#include <minizip/unzip.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/fs/fs.h"
#include "peers/harness/temp_dir.h"

namespace lumora::platform {
namespace {

// Entry names and contents of an archive, in archive order.
std::vector<std::pair<std::string, std::string>> ZuEntries(const std::string& archive) {
  std::vector<std::pair<std::string, std::string>> out;
  unzFile uf = unzOpen64(archive.c_str());
  if (!uf)
    return out;
  for (int r = unzGoToFirstFile(uf); r == UNZ_OK; r = unzGoToNextFile(uf)) {
    char name[512];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string data;
    if (unzOpenCurrentFile(uf) == UNZ_OK) {
      char buf[4096];
      int n;
      while ((n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0)
        data.append(buf, static_cast<size_t>(n));
      unzCloseCurrentFile(uf);
    }
    out.emplace_back(name, data);
  }
  unzClose(uf);
  return out;
}

TEST(ZipUtilTest, FilesGoInFlatAndTheListEmptiesOnceTheArchiveExists) {
  peers::TempDir dir("zip-util");
  std::string a = dir.path() + "/one/dkw_1.log";
  std::string b = dir.path() + "/two/dkw_1.log";
  ASSERT_TRUE(fs::CreatePath(dir.path() + "/one"));
  ASSERT_TRUE(fs::CreatePath(dir.path() + "/two"));
  std::ofstream(a) << "first";
  std::ofstream(b) << std::string(40000, 'x');  // more than one copy chunk
  ZipUtil zip;
  zip.AddFile(a);
  zip.AddFileList({b, dir.path() + "/missing.log"});
  std::string archive = dir.path() + "/new/folder/log_1_2.zip";  // its folder is made
  ASSERT_TRUE(zip.ToZip(archive));
  EXPECT_TRUE(zip.files().empty());
  auto entries = ZuEntries(archive);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"dkw_1.log", "first"}));
  EXPECT_EQ(entries[1].first, "dkw_1.log");  // two entries of one name
  EXPECT_EQ(entries[1].second, std::string(40000, 'x'));
  EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"missing.log", ""}));
}

TEST(ZipUtilTest, AnArchiveThatCannotBeMadeKeepsTheList) {
  peers::TempDir dir("zip-util");
  std::string blocker = dir.path() + "/file";
  std::ofstream(blocker) << "not a folder";
  ZipUtil zip;
  zip.AddFile(blocker);
  EXPECT_FALSE(zip.ToZip(blocker + "/sub/log.zip"));  // the parent cannot be a folder
  EXPECT_EQ(zip.files().size(), 1u);
  EXPECT_FALSE(zip.UnZipTo(blocker, dir.path()));
}

}  // namespace
}  // namespace lumora::platform
