// The data splitter: video frames to the transport, cursor data to "cursor" messages with the
// short keys (an image list completed up to the image count), other data copied, other frames
// ignored; received cursor messages back as data frames named after the sending user.
#include "plugins/data_splitter/mx_data_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "media/mx_media_frame.h"

namespace {

struct SplitterSeen {
  std::vector<uint32_t> video_types;
  std::vector<mx_variant_s*> messages;
  std::vector<std::string> frame_names;
  int32_t video_rc = 0;
  ~SplitterSeen() {
    for (mx_variant_s* m : messages)
      mx_variant_release(m);
  }
};

int32_t splitter_test_video(void* ctx, void* data) {
  auto* s = static_cast<SplitterSeen*>(ctx);
  s->video_types.push_back(static_cast<mx_media_frame*>(data)->type);
  return s->video_rc;
}

int32_t splitter_test_msg(void* ctx, void* data) {
  static_cast<SplitterSeen*>(ctx)->messages.push_back(
      mx_variant_retain(static_cast<mx_variant_s*>(data)));
  return 0;
}

int32_t splitter_test_frame(void* ctx, void* data) {
  auto* f = static_cast<mx_media_frame*>(data);
  static_cast<SplitterSeen*>(ctx)->frame_names.push_back(f->source ? f->source : "");
  return 0;
}

class DataSplitterTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_cell_class_register(&mx_data_splitter_class));
    ASSERT_EQ(0, mx_cell_create(root(), &cell_, "data-splitter", "data-splitter", nullptr));
    ASSERT_EQ(0, mx_cell_cycle_start(cell_));
    mx_signal_connect(mx_cell_signal_get(cell_, "s_video_out"), splitter_test_video, &seen_);
    mx_signal_connect(mx_cell_signal_get(cell_, "s_data_out"), splitter_test_msg, &seen_);
    mx_signal_connect(cell_->s_out, splitter_test_frame, &seen_);
  }
  int32_t send(mx_media_frame* f) {
    int32_t rc = mx_signal_emit(cell_->s_in, f);
    mx_media_frame_unref(f);
    return rc;
  }
  mx_cell* cell_ = nullptr;
  SplitterSeen seen_;
};

TEST_F(DataSplitterTest, FramesByType) {
  struct {
    const char* name;
    uint32_t type;
    int32_t video_rc;
    size_t videos;
    const char* log;
  } cases[] = {
      {"video", MX_FRAME_VIDEO, 0, 1, nullptr},
      {"video the transport refuses", MX_FRAME_VIDEO, -5, 1,
       "data splitter failed to fire video frame to transport, error: -5"},
      {"audio", MX_FRAME_AUDIO, 0, 0, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_test::LogCapture logs;
    seen_.video_types.clear();
    seen_.video_rc = c.video_rc;
    mx_media_frame* f = mx_media_frame_new(nullptr);
    f->type = c.type;
    EXPECT_EQ(0, send(f));
    EXPECT_EQ(c.videos, seen_.video_types.size());
    EXPECT_TRUE(seen_.messages.empty());
    if (c.log) {
      EXPECT_TRUE(logs.contains(c.log));
    }
  }
  EXPECT_EQ(-104, mx_signal_emit(cell_->s_in, nullptr));
}

TEST_F(DataSplitterTest, CursorImagesCompletedToTheCount) {
  mx_variant_s* cursor = mx_variant_new_dict();
  mx_vdict_set_uint32(cursor, "image-num", 2);
  mx_vdict_set_uint32(cursor, "video-width", 1920);
  mx_vdict_set_uint32(cursor, "video-height", 1080);
  mx_variant_s* images = mx_variant_new_array();
  mx_variant_s* img = mx_variant_new_dict();
  mx_vdict_set_uint8(img, "blend-mode", 3);
  mx_vdict_set_bool(img, "visible", true);
  mx_vdict_set_double(img, "left", 10.5);
  mx_vdict_set_double(img, "top", 4.25);
  mx_vdict_set_uint32(img, "width", 32);
  mx_vdict_set_uint32(img, "height", 48);
  mx_vdict_set_uint32(img, "container-width", 64);
  mx_vdict_set_uint32(img, "container-height", 96);
  mx_variant_array_append(images, img);
  mx_variant_release(img);
  mx_vdict_set(cursor, "images", images);
  mx_variant_release(images);
  EXPECT_EQ(0, send(mx_data_frame_attach(cursor)));
  mx_variant_release(cursor);
  ASSERT_EQ(1u, seen_.messages.size());
  mx_variant_s* msg = seen_.messages[0];
  EXPECT_STREQ("cursor", mx_vdict_get_str(msg, "buz_id", ""));
  EXPECT_EQ(1, mx_vdict_get_uint8(msg, "data_type", 0));
  mx_variant_s* sent = mx_vdict_peek(msg, "data");
  EXPECT_EQ(2u, mx_vdict_get_uint32(sent, "inum", 0));
  EXPECT_EQ(1920u, mx_vdict_get_uint32(sent, "vw", 0));
  EXPECT_EQ(1080u, mx_vdict_get_uint32(sent, "vh", 0));
  mx_variant_s* imgs = mx_vdict_peek(sent, "imgs");
  ASSERT_EQ(2u, mx_variant_array_size(imgs));
  struct {
    uint8_t bm;
    bool v;
    double l, t;
    uint32_t w, h, cw, ch;
  } want[] = {{3, true, 10.5, 4.25, 32, 48, 64, 96}, {0, false, 0, 0, 0, 0, 0, 0}};
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    mx_variant_s* e = mx_variant_array_peek(imgs, i);
    EXPECT_EQ(want[i].bm, mx_vdict_get_uint8(e, "bm", 99));
    EXPECT_EQ(want[i].v, mx_vdict_get_bool(e, "v", !want[i].v));
    EXPECT_EQ(want[i].l, mx_vdict_get_double(e, "l", -1));
    EXPECT_EQ(want[i].t, mx_vdict_get_double(e, "t", -1));
    EXPECT_EQ(want[i].w, mx_vdict_get_uint32(e, "w", 99));
    EXPECT_EQ(want[i].h, mx_vdict_get_uint32(e, "h", 99));
    EXPECT_EQ(want[i].cw, mx_vdict_get_uint32(e, "cw", 99));
    EXPECT_EQ(want[i].ch, mx_vdict_get_uint32(e, "ch", 99));
  }
  // The long keys stay beside the short ones.
  EXPECT_EQ(32u, mx_vdict_get_uint32(mx_variant_array_peek(imgs, 0), "width", 0));
}

TEST_F(DataSplitterTest, OtherDataSentAsACopy) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "note", "hello");
  EXPECT_EQ(0, send(mx_data_frame_attach(d)));
  ASSERT_EQ(1u, seen_.messages.size());
  mx_variant_s* sent = mx_vdict_peek(seen_.messages[0], "data");
  EXPECT_NE(d, sent);
  EXPECT_STREQ("hello", mx_vdict_get_str(sent, "note", ""));
  mx_variant_release(d);
}

TEST_F(DataSplitterTest, ReceivedCursorBecomesANamedDataFrame) {
  struct {
    int64_t uin;  // -1 absent
    const char* name;
  } cases[] = {{42, "sub-video-in-42"},
               {0, "sub-video-in-invalid-track-id"},
               {-1, "sub-video-in-invalid-track-id"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.frame_names.clear();
    mx_variant_s* msg = mx_variant_new_dict();
    if (c.uin >= 0)
      mx_vdict_set_uint64(msg, "uin", static_cast<uint64_t>(c.uin));
    mx_variant_s* data = mx_variant_new_dict();
    mx_vdict_set_uint32(data, "inum", 1);
    mx_vdict_set(msg, "data", data);
    mx_variant_release(data);
    EXPECT_EQ(0, mx_cell_signal_emit(cell_, "s_data_in", msg));
    mx_variant_release(msg);
    EXPECT_EQ(std::vector<std::string>{c.name}, seen_.frame_names);
  }
}

}  // namespace
