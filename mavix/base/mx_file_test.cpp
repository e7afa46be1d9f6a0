#include "base/mx_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "peers/harness/temp_dir.h"

namespace {

TEST(MxFile, TestsRenameRemoveAndMkdirs) {
  peers::TempDir dir;
  std::string deep = dir.path() + "/x/y/z";
  ASSERT_EQ(mx_mkdirs(deep.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(mx_mkdirs(deep.c_str()), 0);  // all there: nothing changes
  std::string f = deep + "/f.txt";
  std::ofstream(f) << "x";
  EXPECT_TRUE(mx_file_exists(f.c_str()));
  EXPECT_TRUE(mx_file_is_regular(f.c_str()));
  EXPECT_FALSE(mx_file_is_dir(f.c_str()));
  EXPECT_EQ(mx_mkdirs((f + "/below").c_str()), -1);  // a file in the way
  std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(deep.c_str(), link.c_str()), 0);
  EXPECT_TRUE(mx_file_is_dir(link.c_str()));  // followed
  EXPECT_TRUE(mx_file_rename(f.c_str(), (f + ".2").c_str()));
  EXPECT_FALSE(mx_file_exists(f.c_str()));
  EXPECT_TRUE(mx_file_remove((f + ".2").c_str()));
  EXPECT_FALSE(mx_file_remove(""));
  EXPECT_FALSE(mx_file_remove(nullptr));
  EXPECT_FALSE(mx_file_is_dir(nullptr));
  EXPECT_FALSE(mx_file_is_regular(nullptr));
  char p[] = "a\\b\\c";
  EXPECT_STREQ(mx_path_to_slashes(p), "a/b/c");
}

TEST(MxFile, DocumentsFolderFromUserDirs) {
  peers::TempDir home;
  char out[256];
  ASSERT_TRUE(mx_documents_dir_resolve(home.path().c_str(), nullptr, out, sizeof out));
  EXPECT_EQ(std::string(out), home.path() + "/Documents");
  mkdir((home.path() + "/.config").c_str(), 0700);
  std::ofstream(home.path() + "/.config/user-dirs.dirs")
      << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n";
  ASSERT_TRUE(mx_documents_dir_resolve(home.path().c_str(), nullptr, out, sizeof out));
  EXPECT_EQ(std::string(out), home.path() + "/Papiere");
  EXPECT_FALSE(mx_documents_dir_resolve(nullptr, nullptr, out, sizeof out));
  char buf[256] = {0};
  mx_documents_dir_copy(buf);
  EXPECT_STREQ(buf, mx_documents_dir());
}

TEST(MxFile, VersionAndHost) {
  EXPECT_EQ(mx_version_int(), 17104951);
  EXPECT_EQ(mx_client_version_code(), 26608739);
  EXPECT_STREQ(mx_version_build_text(), "KVB_v1.0.5.813.2db78702d892644909d5741e43372899e3b29ef2");
  EXPECT_EQ(mx_sys_terminal_type(), 12);
  EXPECT_EQ(mx_sys_platform(), 7);
  EXPECT_STREQ(mx_sys_apn_type(), "UNKNOWN");
  EXPECT_STREQ(mx_app_version(), mx_version_build_text());
  mx_app_version_set("2.1", nullptr);  // no build number
  EXPECT_STREQ(mx_app_version(), mx_version_build_text());
  mx_app_version_set("2.1", "77");
  EXPECT_STREQ(mx_app_version(), "2.1.77");
  mx_app_version_set(nullptr, nullptr);
  struct Case {
    const char* text;
    int major, minor, patch;
  };
  for (Case c : {Case{"Linux version 6.1.0-18-amd64 (gcc)", 6, 1, 0},
                 Case{"Version 14.2.1 (Build 23C71)", 14, 2, 1}, Case{"VERSION   10.15", 10, 15, 0},
                 Case{"no numbers here", 0, 0, 0}}) {
    mx_os_version v = mx_os_version_parse(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
  }
  EXPECT_GT(mx_os_version_numbers().major, 0);
  EXPECT_FALSE(mx_metal_available());
  EXPECT_TRUE(mx_file_is_dir(mx_resource_dir()));
  uint32_t w = 1;
  EXPECT_EQ(mx_screen_size(&w, nullptr), 0);
}

}  // namespace
