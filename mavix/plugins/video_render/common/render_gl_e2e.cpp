// The OpenGL renderer's fragment shader, drawn through MXCanvasGL and MXTextureGL (Mesa's
// llvmpipe on a private Xvfb) into an offscreen target and read back: each shader code's
// colours, the format-27 grey and the transparent black of a texture with no format.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "peers/harness/peer_process.h"
#include "platform/mainthread/main_thread.h"
#include "plugins/video_render/common/render_gl.h"

namespace {

constexpr int kTargetSide = 64;

// A frame whose every pixel of plane i repeats planes[i] (B, G, R, A; Y; U, V; ...).
mx_media_frame* ShaderFrame(int32_t format, const std::vector<std::vector<uint8_t>>& planes) {
  mx_video_format vf = mx_video_format_make(format, 16, 16);
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, vf);
  if (!f)
    return nullptr;
  mx_media_frame_mem m{};
  mx_media_frame_map(f, &m, MX_MAP_WRITE);
  for (int i = 0; i < m.count && i < static_cast<int>(planes.size()); ++i) {
    int rows = i == 0 ? 16
                      : (16 + (1 << mx_video_format_shift_y(format)) - 1) >>
                            mx_video_format_shift_y(format);
    const std::vector<uint8_t>& px = planes[i];
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = m.data[i] + static_cast<size_t>(y) * m.stride[i];
      for (int x = 0; x + static_cast<int>(px.size()) <= m.stride[i]; x += px.size())
        memcpy(row + x, px.data(), px.size());
    }
  }
  mx_media_frame_unmap(f, MX_MAP_WRITE);
  return f;
}

// Reports an unsupported format to the canvas while its planes stay a real frame's.
class NoFormatTexture : public render::MXTextureGL {
 public:
  using MXTextureGL::MXTextureGL;
  int32_t format() const override { return 28; }
};

class RenderGlE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    peers::PeerProcess::Options x;
    x.argv = {"sh", "-c",
              "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 320x240x24 2>/dev/null"};
    x.waitForPort = false;
    xvfb_ = peers::PeerProcess::start(x);
    ASSERT_TRUE(xvfb_->waitForOutput("", std::chrono::seconds(20)));
    std::string display = ":" + xvfb_->output().front();
    auto layer = render::GLRootLayer::Create(display.c_str(), 0, 0, 0, kTargetSide, kTargetSide);
    ASSERT_NE(nullptr, layer);
    ASSERT_TRUE(layer->makeCurrent());
    surface_ = std::make_unique<render::MXSurfaceGL>(layer.release());
    ASSERT_TRUE(surface_->isValid());
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kTargetSide, kTargetSide);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    ASSERT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE),
              glCheckFramebufferStatus(GL_FRAMEBUFFER));
    surface_->setSize({kTargetSide, kTargetSide});
    surface_->setColor(0xFF406080);  // an opaque clear colour no case draws
  }
  void TearDown() override {
    if (surface_ && surface_->layer() && surface_->layer()->makeCurrent()) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteRenderbuffers(1, &colour_);
      glDeleteFramebuffers(1, &fbo_);
    }
    surface_.reset();
    xvfb_.reset();
  }
  // Draws the texture over the whole target (blending off) and reads the middle pixel: R, G,
  // B, A.
  std::vector<int> Draw(render::MXTextureGL* t) {
    surface_->layer()->makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    surface_->beginDraw();
    surface_->canvas()->drawTexture(t, {0, 0, kTargetSide, kTargetSide});
    surface_->endDraw();
    glFinish();
    uint8_t px[4] = {};
    glReadPixels(kTargetSide / 2, kTargetSide / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return {px[0], px[1], px[2], px[3]};
  }

  std::unique_ptr<peers::PeerProcess> xvfb_;
  std::unique_ptr<render::MXSurfaceGL> surface_;
  GLuint fbo_ = 0, colour_ = 0;
};

TEST_F(RenderGlE2e, EachShaderCodeDrawsItsColours) {
  constexpr int32_t kOpaque = 1;  // any mode but 0, 9 and 10 draws without blending
  struct Case {
    const char* name;
    int32_t format;
    std::vector<std::vector<uint8_t>> planes;
    std::vector<int> rgba;
  } cases[] = {
      {"video-range white (NV12)", 9, {{235}, {128, 128}}, {255, 255, 255, 255}},
      {"video-range black (I420)", 6, {{16}, {128}, {128}}, {0, 0, 0, 255}},
      {"video-range red (I420)", 6, {{81}, {90}, {240}}, {255, 0, 0, 255}},
      {"full-range red (NV12 full)", 24, {{76}, {85, 255}}, {255, 0, 0, 255}},
      {"full-range blue (I420 full)", 21, {{29}, {255}, {107}}, {0, 0, 255, 255}},
      {"NV21 takes V first", 10, {{81}, {240, 90}}, {255, 0, 0, 255}},
      // Both packed layouts hold B, G, R, A bytes: drawn as R, G, B, A.
      {"BGRA's bytes swapped to RGB", 1, {{230, 51, 25, 255}}, {25, 51, 230, 255}},
      {"ARGB with its alpha", 0, {{200, 100, 50, 128}}, {50, 100, 200, 128}},
      {"one plane as grey", 27, {{64}}, {64, 64, 64, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mx_media_frame* f = ShaderFrame(c.format, c.planes);
    ASSERT_NE(nullptr, f);
    render::MXTextureGL t(surface_.get());
    ASSERT_TRUE(t.update(f, kOpaque));
    mx_media_frame_unref(f);
    std::vector<int> got = Draw(&t);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(c.rgba[i], got[i], 4) << "channel " << i;
  }
  // A texture with no format the shader knows: transparent black over the clear colour.
  mx_media_frame* f = ShaderFrame(6, {{235}, {128}, {128}});
  NoFormatTexture none(surface_.get());
  ASSERT_TRUE(none.update(f, kOpaque));
  mx_media_frame_unref(f);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Draw(&none));
}

// Pictures that come faster than the surface draws them post one draw between them: an
// invalidate while a draw waits adds none, and the draw that runs lets the next one post (as
// the one a delegate that could not draw asks for).
TEST_F(RenderGlE2e, InvalidatesWhileADrawWaitsPostOneDraw) {
  namespace mt = platform::mainthread;
  struct Counting : render::SurfaceDelegate {
    int draws = 0;
    bool drawn = true;
    bool draw(render::MXCanvasBase*) override {
      ++draws;
      return drawn;
    }
    bool enableDraw() override { return true; }
  } counting;
  surface_->setDelegate(&counting);
  mt::discardPending();
  for (int i = 0; i < 10; ++i)
    surface_->invalidate();
  EXPECT_EQ(1u, mt::pendingCount());
  EXPECT_EQ(1u, mt::runPending());
  EXPECT_EQ(1, counting.draws);
  EXPECT_EQ(0u, mt::pendingCount());
  surface_->invalidate();
  surface_->invalidate();
  EXPECT_EQ(1u, mt::pendingCount());
  counting.drawn = false;
  EXPECT_EQ(1u, mt::runPending());
  EXPECT_EQ(2, counting.draws);
  EXPECT_EQ(1u, mt::pendingCount());  // the draw that could not draw asked again
  counting.drawn = true;
  EXPECT_EQ(1u, mt::runPending());
  EXPECT_EQ(3, counting.draws);
  EXPECT_EQ(0u, mt::pendingCount());
  surface_->setDelegate(nullptr);
}

}  // namespace
