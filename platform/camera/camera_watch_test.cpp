// Hot plug through inotify on a test folder: node files made and removed by the test, their
// ioctls answered by the stand-in. Events come in order, so a camera reported after a node
// that should be passed over shows that the node was passed over.
#include "platform/camera/camera_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "peers/harness/temp_dir.h"
#include "platform/camera/v4l2_fake.h"

namespace platform::camera {
namespace {

struct CwEvents {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;  // "+name" / "-id"
  CameraWatch::Callbacks callbacks() {
    CameraWatch::Callbacks cb;
    cb.added = [this](const CameraInfo& c) { push("+" + c.name + "@" + c.path); };
    cb.removed = [this](const std::string& id) { push("-" + id); };
    cb.recheck = [this] { push("?"); };
    return cb;
  }
  void push(std::string s) {
    std::lock_guard<std::mutex> l(m);
    seen.push_back(std::move(s));
    cv.notify_all();
  }
  bool wait_for(size_t n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return seen.size() >= n; });
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> l(m);
    return seen;
  }
};

FakeV4l2::Device CwCamera(const char* card) {
  FakeV4l2::Device d;
  d.card = card;
  d.bus = std::string("usb-") + card;
  d.formats = {{kNV12, 640, 480, {30}}};
  return d;
}

void CwTouch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_TRUE(f) << path;
  fclose(f);
}

TEST(CameraWatch, NodesComingAndGoing) {
  peers::TempDir dir("hotplug");
  const std::string d = dir.path();
  FakeV4l2 io;
  io.Add(d + "/video0", CwCamera("Present"));
  CwTouch(d + "/video0");
  CwEvents ev;
  auto watch = CameraWatch::Start(d, io, ev.callbacks());
  ASSERT_TRUE(watch);

  // Not a video node, and a node that cannot be opened yet: passed over; then a camera.
  io.Add(d + "/notvideo", CwCamera("Other"));
  CwTouch(d + "/notvideo");
  CwTouch(d + "/video1");
  io.Add(d + "/video2", CwCamera("Second"));
  CwTouch(d + "/video2");
  ASSERT_TRUE(ev.wait_for(1));
  EXPECT_EQ((std::vector<std::string>{"+Second@" + d + "/video2"}), ev.all());

  // video1 becomes openable when its permissions change, as udev does after creating it.
  io.Add(d + "/video1", CwCamera("Late"));
  ASSERT_EQ(0, chmod((d + "/video1").c_str(), 0660));
  ASSERT_TRUE(ev.wait_for(2));
  EXPECT_EQ("+Late@" + d + "/video1", ev.all()[1]);
  // A second attribute change reports nothing new; the removal of the camera known from the
  // start is reported by its id.
  ASSERT_EQ(0, chmod((d + "/video1").c_str(), 0600));
  ASSERT_EQ(0, unlink((d + "/video0").c_str()));
  ASSERT_TRUE(ev.wait_for(3));
  EXPECT_EQ("-usb-Present:Present", ev.all()[2]);
  // A node that was never reported goes silently; a metadata node is not a camera.
  ASSERT_EQ(0, unlink((d + "/notvideo").c_str()));
  FakeV4l2::Device meta = CwCamera("Meta");
  meta.metadata = true;
  io.Add(d + "/video3", meta);
  CwTouch(d + "/video3");
  ASSERT_EQ(0, unlink((d + "/video2").c_str()));
  ASSERT_TRUE(ev.wait_for(4));
  EXPECT_EQ((std::vector<std::string>{"+Second@" + d + "/video2", "+Late@" + d + "/video1",
                                      "-usb-Present:Present", "-usb-Second:Second"}),
            ev.all());
  watch.reset();  // joins; nothing after this
  ASSERT_EQ(0, unlink((d + "/video1").c_str()));
  EXPECT_EQ(4u, ev.all().size());
}

// A camera plugged and pulled again before the watch's thread came to probe it: the watch never
// knew it, but a list read meanwhile may hold it, so its going asks for a new read.
TEST(CameraWatch, AVideoNodeGoneBeforeItWasProbedAsksForANewRead) {
  peers::TempDir dir("hotplug");
  const std::string d = dir.path();
  FakeV4l2 io;
  CwEvents ev;
  auto watch = CameraWatch::Start(d, io, ev.callbacks());
  ASSERT_TRUE(watch);
  CwTouch(d + "/video5");  // already unplugged when probed
  CwTouch(d + "/notvideo");
  ASSERT_EQ(0, unlink((d + "/notvideo").c_str()));
  ASSERT_EQ(0, unlink((d + "/video5").c_str()));
  ASSERT_TRUE(ev.wait_for(1));
  EXPECT_EQ((std::vector<std::string>{"?"}), ev.all());
}

TEST(CameraWatch, MissingFolderCannotBeWatched) {
  FakeV4l2 io;
  CwEvents ev;
  EXPECT_FALSE(CameraWatch::Start("/nonexistent/cams", io, ev.callbacks()));
}

}  // namespace
}  // namespace platform::camera
