// Streaming from a V4L2 node against the stand-in for the ioctl layer (no camera here): the
// format and rate the driver is asked for, pictures that keep their buffer until released,
// stop and restart with pictures still held, and drivers that answer wrongly.
#include "platform/camera/v4l2_stream.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "peers/harness/temp_dir.h"
#include "platform/camera/v4l2_fake.h"

namespace platform::camera {
namespace {

constexpr const char* kVsPath = "/fake/video0";

FakeV4l2::Device VsCamera() {
  FakeV4l2::Device d;
  d.formats = {{kNV12, 640, 480, {30, 15}}, {kYUYV, 1280, 720, {10}}, {kNV12, 320, 240, {30}}};
  return d;
}

// Pictures as they arrive on the capture thread.
struct VsSink {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Picture>> got;
  std::vector<std::string> thread_names;
  CaptureStream::PictureFn fn() {
    return [this](std::unique_ptr<Picture> p) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard<std::mutex> l(m);
      thread_names.push_back(name);
      got.push_back(std::move(p));
      cv.notify_all();
    };
  }
  std::unique_ptr<Picture> next() {
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return !got.empty(); }))
      return nullptr;
    auto p = std::move(got.front());
    got.pop_front();
    return p;
  }
  size_t count() {
    std::lock_guard<std::mutex> l(m);
    return got.size();
  }
};

void VsFill(uint8_t* p, size_t n, uint8_t v) {
  memset(p, v, n);
}

TEST(V4l2Stream, PicturesKeepTheirBufferUntilReleased) {
  FakeV4l2 io;
  io.Add(kVsPath, VsCamera());
  std::string error;
  auto s = CaptureStream::Open(io, kVsPath, {kNV12, 600, 450, 15}, &error);
  ASSERT_TRUE(s) << error;
  // The nearest listed size, the rate asked for.
  EXPECT_EQ(640, s->config().width);
  EXPECT_EQ(480, s->config().height);
  EXPECT_EQ(kNV12, s->config().fourcc);
  EXPECT_DOUBLE_EQ(15, s->config().rate);
  EXPECT_DOUBLE_EQ(15, io.stats(kVsPath).rate_set);
  VsSink sink;
  ASSERT_TRUE(s->Start(sink.fn()));
  EXPECT_EQ(CaptureStream::kBuffers, io.stats(kVsPath).queued);

  ASSERT_TRUE(io.Produce(kVsPath, [](uint8_t* p, size_t n) { VsFill(p, n, 0x41); }));
  std::unique_ptr<Picture> first = sink.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(640, first->width);
  EXPECT_EQ(640, first->stride);
  EXPECT_EQ(640u * 480 * 3 / 2, first->bytes);
  EXPECT_EQ(0x41, first->data[0]);
  EXPECT_EQ(0x41, first->data[first->bytes - 1]);
  EXPECT_EQ(0u, first->sequence);
  EXPECT_EQ("com.mavix.video", sink.thread_names[0]);  // the queue's name, cut to 15 bytes
  EXPECT_EQ(CaptureStream::kBuffers - 1, io.stats(kVsPath).queued);

  // Every buffer held: the driver has nothing to fill until one is released.
  std::vector<std::unique_ptr<Picture>> held;
  for (uint32_t i = 1; i < CaptureStream::kBuffers; ++i) {
    ASSERT_TRUE(
        io.Produce(kVsPath, [i](uint8_t* p, size_t n) { VsFill(p, n, static_cast<uint8_t>(i)); }));
    held.push_back(sink.next());
    ASSERT_TRUE(held.back());
    EXPECT_EQ(i, held.back()->data[0]);  // its own buffer, not an earlier one's
  }
  EXPECT_FALSE(io.Produce(kVsPath, nullptr));
  EXPECT_EQ(0x41, first->data[0]);  // still untouched
  first.reset();
  EXPECT_EQ(1u, io.stats(kVsPath).queued);
  ASSERT_TRUE(io.Produce(kVsPath, [](uint8_t* p, size_t n) { VsFill(p, n, 0x42); }));
  std::unique_ptr<Picture> again = sink.next();
  ASSERT_TRUE(again);
  EXPECT_EQ(0x42, again->data[0]);
  EXPECT_EQ(4u, again->sequence);

  // Stop with pictures held: they stay readable and go back only after a new start.
  s->Stop();
  EXPECT_EQ(1, io.stats(kVsPath).streamoffs);
  again.reset();
  EXPECT_EQ(0u, io.stats(kVsPath).queued);
  ASSERT_TRUE(s->Start(sink.fn()));
  EXPECT_EQ(1u, io.stats(kVsPath).queued);  // the three others are still held
  held.pop_back();
  EXPECT_EQ(2u, io.stats(kVsPath).queued);

  // The stream goes first; the mappings and the node stay until the last picture goes.
  s.reset();
  EXPECT_EQ(1, io.stats(kVsPath).open_now);
  EXPECT_EQ(static_cast<int>(CaptureStream::kBuffers), io.stats(kVsPath).mapped);
  EXPECT_EQ(2u, held.back()->data[0]);
  held.clear();
  EXPECT_EQ(0, io.stats(kVsPath).open_now);
  EXPECT_EQ(0, io.stats(kVsPath).mapped);
}

TEST(V4l2Stream, RateKeptWhenTheDriverCannotSetIt) {
  FakeV4l2 io;
  FakeV4l2::Device d = VsCamera();
  d.timeperframe = false;
  io.Add(kVsPath, d);
  auto s = CaptureStream::Open(io, kVsPath, {kYUYV, 1280, 720, 15}, nullptr);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(30, s->config().rate);
  EXPECT_DOUBLE_EQ(0, io.stats(kVsPath).rate_set);
  EXPECT_EQ(1280 * 2, PictureBytes(kYUYV, 1280, 720, 2560) / 720);
  // Rate 0 asks for nothing.
  s.reset();
  s = CaptureStream::Open(io, kVsPath, {kNV12, 320, 240, 0}, nullptr);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(0, io.stats(kVsPath).rate_set);
  EXPECT_EQ(320, s->config().width);
}

TEST(V4l2Stream, OpenRefusesWhatCannotBeRead) {
  struct Case {
    const char* name;
    std::function<void(FakeV4l2::Device*)> spoil;
    StreamConfig want;
  } cases[] = {
      {"layout not taken",
       [](FakeV4l2::Device* d) { d->answer_fourcc = fourcc('M', 'J', 'P', 'G'); },
       {kNV12, 640, 480, 30}},
      {"rows shorter than a row",
       [](FakeV4l2::Device* d) { d->answer_bytesperline = 100; },
       {kNV12, 640, 480, 30}},
      {"one buffer", [](FakeV4l2::Device* d) { d->answer_buffers = 1; }, {kNV12, 640, 480, 30}},
      {"thousands of buffers",
       [](FakeV4l2::Device* d) { d->answer_buffers = 5000; },
       {kNV12, 640, 480, 30}},
      {"buffer smaller than a picture",
       [](FakeV4l2::Device* d) { d->answer_buffer_length = 1000; },
       {kNV12, 640, 480, 30}},
      {"output node", [](FakeV4l2::Device* d) { d->capture = false; }, {kNV12, 640, 480, 30}},
      {"metadata node", [](FakeV4l2::Device* d) { d->metadata = true; }, {kNV12, 640, 480, 30}},
      {"layout asked for not taken",
       [](FakeV4l2::Device*) {},
       {fourcc('M', 'J', 'P', 'G'), 640, 480, 30}},
      {"no size asked for", [](FakeV4l2::Device*) {}, {kNV12, 0, 480, 30}},
  };
  for (const Case& c : cases) {
    FakeV4l2 io;
    FakeV4l2::Device d = VsCamera();
    c.spoil(&d);
    io.Add(kVsPath, d);
    std::string error;
    EXPECT_FALSE(CaptureStream::Open(io, kVsPath, c.want, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(0, io.stats(kVsPath).open_now) << c.name;  // nothing left open or mapped
    EXPECT_EQ(0, io.stats(kVsPath).mapped) << c.name;
  }
  FakeV4l2 io;
  EXPECT_FALSE(CaptureStream::Open(io, "/fake/missing", {kNV12, 640, 480, 30}, nullptr));
}

TEST(V4l2Stream, DamagedPicturesAreDroppedAndTheirBuffersRequeued) {
  struct Case {
    const char* name;
    uint32_t bytesused;
    bool error;
    int32_t index_shift;
    size_t queued_after;  // buffers back in the driver after the drop
  } cases[] = {
      {"short picture", 1000, false, 0, CaptureStream::kBuffers},
      {"longer than its buffer", 640 * 480 * 2, false, 0, CaptureStream::kBuffers},
      {"driver error flag", 0, true, 0, CaptureStream::kBuffers},
      {"index out of range", 0, false, 100, CaptureStream::kBuffers - 1},
  };
  for (const Case& c : cases) {
    FakeV4l2 io;
    io.Add(kVsPath, VsCamera());
    auto s = CaptureStream::Open(io, kVsPath, {kNV12, 640, 480, 30}, nullptr);
    ASSERT_TRUE(s) << c.name;
    VsSink sink;
    ASSERT_TRUE(s->Start(sink.fn())) << c.name;
    ASSERT_TRUE(io.Produce(kVsPath, nullptr, c.bytesused, c.error, c.index_shift)) << c.name;
    // The good picture after it arrives; the bad one never did.
    ASSERT_TRUE(io.Produce(kVsPath, [](uint8_t* p, size_t n) { VsFill(p, n, 7); })) << c.name;
    std::unique_ptr<Picture> p = sink.next();
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(7, p->data[0]) << c.name;
    EXPECT_EQ(0u, sink.count()) << c.name;
    p.reset();
    EXPECT_EQ(c.queued_after, io.stats(kVsPath).queued) << c.name;
  }
}

TEST(V4l2Stream, UnpluggedCameraEndsTheThread) {
  FakeV4l2 io;
  io.Add(kVsPath, VsCamera());
  auto s = CaptureStream::Open(io, kVsPath, {kNV12, 640, 480, 30}, nullptr);
  ASSERT_TRUE(s);
  VsSink sink;
  ASSERT_TRUE(s->Start(sink.fn()));
  io.Unplug(kVsPath);
  s->Stop();  // joins a thread that ended on the error; would hang if it still waited
  EXPECT_EQ(0u, sink.count());
}

TEST(V4l2Stream, PictureBytesByLayout) {
  struct Case {
    uint32_t fourcc;
    int32_t w, h, stride;
    uint32_t bytes;
  } cases[] = {
      {kNV12, 640, 480, 640, 460800},  {kNV12, 5, 3, 6, 6 * 3 + 6 * 2},
      {kYU12, 640, 480, 640, 460800},  {kYU12, 6, 3, 6, 18 + 2 * 3 * 2},
      {kYUYV, 640, 480, 1280, 614400}, {fourcc('M', 'J', 'P', 'G'), 640, 480, 640, 0},
      {kNV12, 0, 480, 640, 0},         {kNV12, 640, 480, 0, 0},
      {kNV12, 65536, 65536, 65536, 0},  // past 4 GiB
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.bytes, PictureBytes(c.fourcc, c.w, c.h, c.stride)) << c.w << "x" << c.h;
}

TEST(V4l2Stream, EnumerationThroughTheIoctlLayer) {
  peers::TempDir dir("cams");
  FakeV4l2 io;
  FakeV4l2::Device cam = VsCamera();
  cam.formats.push_back({kNV12, 160, 120, {0, 5}});  // a zero interval is passed over
  FakeV4l2::Device meta;
  meta.metadata = true;
  FakeV4l2::Device endless = VsCamera();
  endless.card = "Endless";
  endless.endless_lists = true;
  io.Add(dir.path() + "/video0", cam);
  io.Add(dir.path() + "/video1", meta);
  io.Add(dir.path() + "/video2", endless);
  for (const char* n : {"video0", "video1", "video2", "videox", "vbi0"})
    fclose(fopen((dir.path() + "/" + n).c_str(), "w"));
  std::vector<CameraInfo> list = ListCameras(dir.path(), io);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("Fake Cam", list[0].name);
  EXPECT_EQ("usb-0000:00:14.0-1:Fake Cam", list[0].id);
  EXPECT_EQ(dir.path() + "/video0", list[0].path);
  ASSERT_EQ(4u, list[0].formats.size());
  EXPECT_EQ((std::vector<double>{30, 15}), list[0].formats[0].rates);
  // By layout, then by size in the driver's order.
  EXPECT_EQ(kYUYV, list[0].formats[3].fourcc);
  EXPECT_EQ((std::vector<double>{5}), list[0].formats[2].rates);
  // A driver whose lists never end is read up to a bound.
  EXPECT_EQ("Endless", list[1].name);
  EXPECT_LE(list[1].formats.size(), 256u);
  EXPECT_LE(list[1].formats[0].rates.size(), 64u);
  EXPECT_FALSE(list[1].formats.empty());
}

}  // namespace
}  // namespace platform::camera
