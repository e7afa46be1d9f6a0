// The crash folder is made and checked from the data folder down: a folder on the way that is a
// link, no folder or another's own takes nothing of the module (the folders above "pending" used
// to be followed, so a link at data/lumora/hzq took the records).
#include "util/hzq_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/hzq_data_folder_test.h"
#include "testing/hzq_test_support.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

class CrashFolderTest : public hzqtest::DataFolderTest {
 protected:
  size_t linesWith(const std::string& part) const {
    size_t n = 0;
    for (const auto& l : lines_)
      n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST_F(CrashFolderTest, AFolderOnTheWayThatIsALinkOrAnothersTakesNothing) {
  const std::string data = dir_.file("data");
  const std::string elsewhere = dir_.file("elsewhere");
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string refused;
  } cases[] = {
      {"hzq a link to another folder",
       [&] {
         ASSERT_EQ(mkdir((data + "/lumora").c_str(), 0700), 0);
         ASSERT_EQ(symlink(elsewhere.c_str(), (data + "/lumora/hzq").c_str()), 0);
       },
       data + "/lumora/hzq"},
      {"lumora a link to another folder",
       [&] { ASSERT_EQ(symlink(elsewhere.c_str(), (data + "/lumora").c_str()), 0); },
       data + "/lumora"},
      {"hzq a file",
       [&] {
         ASSERT_EQ(mkdir((data + "/lumora").c_str(), 0700), 0);
         std::ofstream(data + "/lumora/hzq") << "x";
       },
       data + "/lumora/hzq"},
      {"lumora another user's",
       [&] {
         ASSERT_EQ(mkdir((data + "/lumora").c_str(), 0700), 0);
         ASSERT_EQ(chown((data + "/lumora").c_str(), geteuid() + 1, getegid()), 0);
       },
       data + "/lumora"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "lumora another user's" && geteuid() != 0)
      continue;  // only root can give a folder away
    std::filesystem::remove_all(data + "/lumora");
    lines_.clear();
    ASSERT_NO_FATAL_FAILURE(c.plant());
    // Silent console: the line reaches the program's log all the same.
    hzq::setLogLevel(0);
    EXPECT_FALSE(hzq::checkModuleFolder());
    EXPECT_EQ(
        linesWith("crash folder " + c.refused + " is a link, no folder or not this user's own"), 1u)
        << (lines_.empty() ? "" : lines_[0]);
    EXPECT_FALSE(hzq::makeDirs(hzq::joinPath(hzq::moduleFolder(), "pending")));
    EXPECT_FALSE(hzq::makeDirs(hzq::joinPath(hzq::moduleFolder(), "lumora")));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

TEST_F(CrashFolderTest, MissingFoldersAreMadePrivateFromTheDataFolderDown) {
  // The data folder itself may be missing too: it is made as it is.
  setenv("XDG_DATA_HOME", dir_.file("data/new").c_str(), 1);
  ASSERT_TRUE(hzq::checkModuleFolder());
  EXPECT_TRUE(lines_.empty());
  for (const char* part : {"/lumora", "/lumora/hzq"}) {
    struct stat st;
    ASSERT_EQ(lstat((dir_.file("data/new") + part).c_str(), &st), 0) << part;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << part;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << part;
  }
  EXPECT_TRUE(hzq::makeDirs(hzq::joinPath(hzq::moduleFolder(), "pending")));
  EXPECT_TRUE(hzq::isPrivateFolder(hzq::joinPath(hzq::moduleFolder(), "pending")));
  // A folder chosen in the settings is checked from the folder that holds it.
  hzq::moduleSettings().moduleFolder = dir_.file("chosen");
  EXPECT_EQ(hzq::dataFolder(), dir_.path());
  ASSERT_EQ(symlink(dir_.file("elsewhere").c_str(), dir_.file("chosen").c_str()), 0);
  EXPECT_FALSE(hzq::checkModuleFolder());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("elsewhere")));
}

}  // namespace
