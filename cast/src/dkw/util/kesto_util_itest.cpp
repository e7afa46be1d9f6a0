#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "base/fs/fs.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/http_util.h"
#include "dkw/util/zip_util.h"

namespace lumora::platform {
namespace {

using KestoTestBase = testing::ServicePeerTest;

class KestoUtilTest : public KestoTestBase {
 protected:
  void SetUp() override {
    KestoTestBase::SetUp();
    Init();
    std::string src = home_.path() + "/a.log";
    std::ofstream(src) << "line";
    ZipUtil zip;
    zip.AddFile(src);
    archive_ = home_.path() + "/log_1_2.zip";
    ASSERT_TRUE(zip.ToZip(archive_));
    ASSERT_TRUE(peer_->Control("kestosig kesto-good"));
  }
  std::string KuUpload(const std::string& path, const std::string& sign) {
    auto util = std::make_shared<HttpUtil>(context_->network_looper());
    return KestoUtil::DoKestotUpload(path, sign, util.get());
  }
  std::string archive_;
};

TEST_F(KestoUtilTest, TheUploadGivesTheAccessUrlOrEmptyTextWithItsReasons) {
  const std::string route = "/files/v2/1234567890/lumora-log/macOS/log_1_2.zip";
  struct Case {
    std::string script;  // a scripted answer of the storage, or none
    std::string sign;
    std::string url;
    size_t error_lines;  // "do kesto upload error:"
  } cases[] = {
      {"", "kesto-good", "https://storage.test" + route, 0},
      {"", "kesto-wrong", "", 2},  // {"code":403,"message":...}
      {"statusbody 500 {\"code\":0,\"data\":{\"access_url\":\"https://s/x\"}}", "kesto-good",
       "https://s/x", 0},
      {"statusbody 500 {\"code\":7}", "kesto-good", "", 1},
      {"body not json", "kesto-good", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " " + c.sign);
    if (!c.script.empty()) {
      ASSERT_TRUE(peer_->Control("once " + route + " " + c.script));
    }
    size_t before = LogCount("do kesto upload error:");
    EXPECT_EQ(KuUpload(archive_, c.sign), c.url);
    EXPECT_EQ(LogCount("do kesto upload error:") - before, c.error_lines);
  }
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("UPLOAD log_1_2.zip a.log"), 1u);
  // A missing archive or no utility sends nothing.
  size_t requests = Count("REQUEST POST /files/");
  EXPECT_EQ(KuUpload(home_.path() + "/none.zip", "kesto-good"), "");
  EXPECT_EQ(KestoUtil::DoKestotUpload(archive_, "kesto-good", nullptr), "");
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("REQUEST POST /files/"), requests);
}

}  // namespace
}  // namespace lumora::platform
