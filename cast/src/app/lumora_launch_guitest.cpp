// The launch pieces: the bind link's table of pieces (padding raw and encoded, pieces without
// "=", malformed values), the single-instance socket (hand-over of a link and of a reopen, a
// stuck instance, a stale socket, a folder that is not private) and the delayed restart.
#include "app/lumora_launch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "peers/harness/temp_dir.h"

namespace lumora::app {
namespace {

TEST(BindLinkTest, PiecesAndTheirValues) {
  const struct {
    const char* link;
    LinkParams expected;
  } cases[] = {
      // "QUJD" is ABC; an empty value is the empty text.
      {"lumora://bind?ct=QUJD&cn=", {{"ct", "ABC"}, {"cn", ""}}},
      // Base64 padding survives raw and percent-encoded.
      {"lumora://bind?ct=QUJDRA==&tk=QUJDRA%3D%3D", {{"ct", "ABCD"}, {"tk", "ABCD"}}},
      // A piece without "=" is skipped, the others kept; a later key wins.
      {"lumora://bind?ct=QUJD&junk&ct=RA==&x=QUJD", {{"ct", "D"}, {"x", "ABC"}}},
      // Percent-encoded UTF-8 inside the Base64 text ("%E5%85%AC" is 公).
      {"lumora://bind?cn=JUU1JTg1JUFD", {{"cn", "公"}}},
      // Not Base64 at all, and Base64 of bytes that are not UTF-8: empty texts.
      {"lumora://bind?ct=!!!!&tk=%2F%2F%2F%2F", {{"ct", ""}, {"tk", ""}}},
      // No query: no pieces.
      {"lumora://bind", {}},
      {"lumora://bind?", {}},
  };
  for (const auto& c : cases) {
    std::optional<LinkParams> got = ParseBindLink(c.link);
    ASSERT_TRUE(got.has_value()) << c.link;
    EXPECT_EQ(*got, c.expected) << c.link;
  }
  for (const char* other : {"lumora://open?ct=QUJD", "https://bind?ct=QUJD", "", "lumora:/bind"})
    EXPECT_FALSE(ParseBindLink(other).has_value()) << other;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0); }
  // Claims from another thread while this one serves, as a second process would.
  SingleInstance::Outcome ClaimElsewhere(const std::string& link) {
    std::atomic<bool> done{false};
    SingleInstance::Outcome outcome = SingleInstance::Outcome::failed;
    std::thread t([&] {
      SingleInstance second(dir_.path());
      outcome = second.Claim(link);
      done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 5000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    t.join();
    return outcome;
  }
  peers::TempDir dir_{"lumora-instance"};
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverItsLinkOrAReopen) {
  SingleInstance first(dir_.path());
  ASSERT_EQ(first.Claim(""), SingleInstance::Outcome::first);
  struct stat st {};
  ASSERT_EQ(::stat(first.socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  QStringList links;
  int reopens = 0;
  QObject::connect(&first, &SingleInstance::linkReceived,
                   [&](const QString& url) { links << url; });
  QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });
  EXPECT_EQ(ClaimElsewhere("lumora://bind?ct=QUJD"), SingleInstance::Outcome::handedOver);
  EXPECT_EQ(ClaimElsewhere(""), SingleInstance::Outcome::handedOver);
  QApplication::processEvents();
  EXPECT_EQ(links, QStringList{QStringLiteral("lumora://bind?ct=QUJD")});
  EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, AStuckInstanceIsReportedAndAStaleSocketRemoved) {
  const std::string path = dir_.path() + "/lumora";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  // Listening without ever answering.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  QElapsedTimer t;
  t.start();
  SingleInstance second(dir_.path());
  EXPECT_EQ(second.Claim("lumora://bind?ct=QUJD"), SingleInstance::Outcome::stuck);
  EXPECT_GE(t.elapsed(), SingleInstance::kAnswerTimeoutMs - 50);
  // The same socket after its process ended: nobody listens, so it is replaced.
  ::close(fd);
  SingleInstance third(dir_.path());
  EXPECT_EQ(third.Claim(""), SingleInstance::Outcome::first);
  EXPECT_EQ(ClaimElsewhere(""), SingleInstance::Outcome::handedOver);
}

TEST_F(SingleInstanceTest, AFolderOthersCanReadIsRefused) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  SingleInstance first(dir_.path());
  EXPECT_EQ(first.Claim(""), SingleInstance::Outcome::failed);
  struct stat st {};
  EXPECT_NE(::stat((dir_.path() + "/lumora").c_str(), &st), 0);
}

TEST(RelaunchTest, TheProgramRunsAgainAfterTheDelayWithItsPathAsItsOnlyArgument) {
  peers::TempDir dir("lumora-relaunch");
  // A path with a space and a shell character: no shell reads it.
  const std::string program = dir.path() + "/re launch;x";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\necho \"$#\" > \"$0.ran\"\n";
  }
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(RelaunchAfterDelay(program, 0.6));
  EXPECT_LT(t.elapsed(), 400);  // the caller does not wait for the delay
  const std::string marker = program + ".ran";
  std::string count;
  while (t.elapsed() < 5000) {
    std::ifstream in(marker);
    if (in >> count)
      break;
    QTest::qWait(20);
  }
  EXPECT_GE(t.elapsed(), 600);
  EXPECT_EQ(count, "0");  // no arguments beyond the path itself
}

}  // namespace
}  // namespace lumora::app
