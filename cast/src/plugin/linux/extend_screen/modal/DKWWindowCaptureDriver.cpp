#include "plugin/linux/extend_screen/modal/DKWWindowCaptureDriver.h"

#include <cstring>
#include <string>

#include "base/threading/clock.h"
#include "base/threading/looper.h"
#include "platform/displaystream/x11_desktop.h"
#include "plugin/linux/extend_screen/modal/screen_list.h"

namespace lumora::plugin {
namespace {

PluginLogContext g_capture_log("src/plugin/linux/extend_screen/modal/DKWWindowCaptureDriver");

void PostDriverTaskToMain(std::function<void()> task) {
  base::GetMainLooper()->PostRunnable(std::make_unique<base::Runnable>(std::move(task)),
                                      base::kDefaultTaskGroup);
}

}  // namespace

std::vector<uint8_t> PackRows(const uint8_t* data, int bytes_per_row, int width, int height) {
  std::vector<uint8_t> out;
  if (!data || width <= 0 || height <= 0 || bytes_per_row < width * 4)
    return out;
  size_t row = static_cast<size_t>(width) * 4;
  out.resize(row * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    std::memcpy(out.data() + row * y, data + static_cast<size_t>(bytes_per_row) * y, row);
  return out;
}

DKWWindowCaptureDriver& DKWWindowCaptureDriver::sharedInstance() {
  static DKWWindowCaptureDriver* instance = new DKWWindowCaptureDriver;
  return *instance;
}

DKWWindowCaptureDriver::DKWWindowCaptureDriver()
    : link_factory_([](::platform::displaylink::DisplayLink::Callback cb) {
        return ::platform::displaylink::DisplayLink::CreateWithActiveDisplays(std::move(cb));
      }) {}

const std::shared_ptr<base::Looper>& DKWWindowCaptureDriver::queue() {
  if (!queue_)
    queue_ = base::CreateLooper();
  return queue_;
}

void DKWWindowCaptureDriver::setLinkFactory(LinkFactory factory) {
  link_factory_ = std::move(factory);
}

void DKWWindowCaptureDriver::setPluginContext(PluginContext* context) {
  plugin_context_.store(context);
  g_capture_log.Set(context);
  PLUGIN_LOG(g_capture_log, kPluginLogInfo) << "DKWWindowCaptureDriver setPluginContext";
}

void DKWWindowCaptureDriver::initDisplayLink(int index) {
  tick_index_.store(index);
  if (!display_link_) {
    // X keeps no older branch: ticks capture the index asked for.
    PLUGIN_LOG(g_capture_log, kPluginLogInfo)
        << "DKWWindowCaptureDriver isEqualAndLowerThanMacOS10_11Version NO";
    display_link_ = link_factory_([this] { tick(); });
  }
  resetCursorPosition();
  cursor_desktop_.reset();  // the desktop may have changed since the last start
  // The capture queue's own state is reset on the queue, so a grab in progress keeps it.
  queue()->PostRunnable([this] { frame_desktop_.reset(); }, base::kDefaultTaskGroup);
  if (display_link_)
    display_link_->Start();
  PLUGIN_LOG(g_capture_log, kPluginLogInfo)
      << "DKWWindowCaptureDriver initDisplayLink CVDisplayLinkStart";
  timer_started_.store(true);
}

void DKWWindowCaptureDriver::pauseExtendScreenCapture(bool pause) {
  if (!display_link_)
    return;
  if (pause) {
    PLUGIN_LOG(g_capture_log, kPluginLogInfo)
        << "DKWWindowCaptureDriver enableExtendScreenCapture NO";
    display_link_->Stop();
    timer_started_.store(false);
  } else {
    PLUGIN_LOG(g_capture_log, kPluginLogInfo)
        << "DKWWindowCaptureDriver enableExtendScreenCapture YES";
    display_link_->Start();
    timer_started_.store(true);
  }
}

void DKWWindowCaptureDriver::stop() {
  if (display_link_) {
    PLUGIN_LOG(g_capture_log, kPluginLogInfo) << "DKWWindowCaptureDriver stop CVDisplayLinkStop";
    display_link_->Stop();
    timer_started_.store(false);
    plugin_context_.store(nullptr);
    display_link_.reset();
    queue()->PostRunnable([this] { frame_desktop_.reset(); }, base::kDefaultTaskGroup);
    cursor_desktop_.reset();
  }
  resetCursorPosition();
}

void DKWWindowCaptureDriver::resetCursorPosition() {
  current_cursor_x_ = 0;
  current_cursor_y_ = 0;
  current_cursor_hot_x_ = 0;
  current_cursor_hot_y_ = 0;
  current_cursor_in_left_ = 0;
  last_cursor_width_ = 0;
  last_cursor_height_ = 0;
}

void DKWWindowCaptureDriver::tick() {
  int index = tick_index_.load();
  queue()->PostRunnable(
      [this, index] {
        if (timer_started_.load())
          makeExtendScreenCapture(index);
      },
      base::kDefaultTaskGroup);
  PostDriverTaskToMain([this] {
    if (timer_started_.load())
      captureCursor1();
  });
}

void DKWWindowCaptureDriver::makeExtendScreenCapture(int index) {
  if (frame_tick_ % 4 == 0) {
    frame_tick_ = 0;
    captureFrameNew(index);
  }
  ++frame_tick_;
}

void DKWWindowCaptureDriver::captureFrameNew(int index) {
  current_capture_index_.store(index);
  if (!frame_desktop_)
    frame_desktop_ = ::platform::displaystream::Desktop::Open(nullptr);
  if (!frame_desktop_)
    return;
  std::vector<::platform::display::Monitor> screens = OrderScreens(frame_desktop_->Monitors());
  ::platform::display::Monitor screen;
  ::platform::displaystream::WindowImage picture;
  bool ok = ScreenAt(screens, index, &screen) &&
            frame_desktop_->Grab({screen.x, screen.y, static_cast<int>(screen.width),
                                  static_cast<int>(screen.height)},
                                 &picture);
  if (!ok || picture.width == 0 || picture.height == 0) {
    PLUGIN_LOG(g_capture_log, kPluginLogInfo)
        << "DKWWindowCaptureDriver captureFrameNew pixelBufferWidth or pixelBufferHeight == 0, "
           "extendScreen was destroyed";
    return;
  }
  if (picture.width != 1920)
    PLUGIN_LOG(g_capture_log, kPluginLogInfo)
        << "DKWWindowCaptureDriver captureFrameNew pixelBufferWidth != 1920,screenCount = "
        << screens.front().width;
  auto data = std::make_shared<std::vector<uint8_t>>(
      PackRows(picture.bytes.data(), picture.bytes_per_row, picture.width, picture.height));
  int width = picture.width;
  int height = picture.height;
  PostDriverTaskToMain([this, data, width, height] {
    if (PluginContext* c = plugin_context_.load())
      c->FillMacExternalCapture(data->data(), static_cast<uint32_t>(data->size()), width, height);
  });
  int64_t now = base::GetClock().NowMs();
  if (frame_log_ms_ == 0 || now - frame_log_ms_ >= 10000) {
    PLUGIN_LOG(g_capture_log, kPluginLogInfo)
        << "DKWWindowCaptureDriver captureFrameNew fps = " << frame_count_ << "width = " << width
        << "height = " << height << "screenCount = " << screens.size();
    frame_log_ms_ = now;
    frame_count_ = 1;
  } else {
    ++frame_count_;
  }
}

void DKWWindowCaptureDriver::captureCursor1() {
  if (!cursor_desktop_)
    cursor_desktop_ = ::platform::displaystream::Desktop::Open(nullptr);
  if (!cursor_desktop_)
    return;
  ::platform::displaystream::CursorImage image;
  bool have_image = cursor_desktop_->Cursor(&image);
  int lx = 0;
  int ly = 0;
  if (!cursor_desktop_->Pointer(&lx, &ly))
    return;
  ::platform::display::Monitor screen;
  if (!ScreenAt(OrderScreens(cursor_desktop_->Monitors()), current_capture_index_.load(), &screen))
    return;
  double hx = have_image ? image.xhot : current_cursor_hot_x_;
  double hy = have_image ? image.yhot : current_cursor_hot_y_;
  int64_t now = base::GetClock().NowMs();
  if (cursor_log_ms_ < 0 || now - cursor_log_ms_ >= 10000) {
    PLUGIN_LOG(g_capture_log, kPluginLogInfo)
        << "DKWWindowCaptureDriver captureCursor x = " << lx << "y = " << ly;
    cursor_log_ms_ = now;
  }
  double left = (lx - hx) - screen.x;
  // A cursor that left to the left of the captured screen is reported once.
  if (left < -20.0 && current_cursor_x_ != 0 && current_cursor_in_left_ < 0)
    return;
  current_cursor_x_ = lx;
  current_cursor_y_ = ly;
  current_cursor_hot_x_ = hx;
  current_cursor_hot_y_ = hy;
  current_cursor_in_left_ = left;
  // X counts from the top left of the screen, so the top edge needs no flip.
  double top = (ly - hy) - screen.y;
  PluginContext* context = plugin_context_.load();
  if (capture_cursor_image_count_ % 10 == 0) {
    if (have_image && image.width > 0 && image.height > 0 && context) {
      DKWCursorSetting setting;
      setting.width = static_cast<uint32_t>(image.width);
      setting.height = static_cast<uint32_t>(image.height);
      setting.left = left;
      setting.top = top;
      setting.container_width = screen.width;
      setting.container_height = screen.height;
      // Premultiplied ARGB words: blue, green, red, alpha in memory.
      context->FillMacExternalCaptureCursor(reinterpret_cast<const uint8_t*>(image.pixels.data()),
                                            static_cast<int>(image.pixels.size() * 4), setting);
      last_cursor_width_ = setting.width;
      last_cursor_height_ = setting.height;
    }
  } else if (context) {
    DKWCursorSetting setting;
    setting.width = last_cursor_width_;
    setting.height = last_cursor_height_;
    setting.left = left;
    setting.top = top;
    setting.container_width = screen.width;
    setting.container_height = screen.height;
    context->FillMacExternalCaptureCursor(nullptr, 0, setting);
  }
  capture_cursor_image_count_ = (capture_cursor_image_count_ + 1) % 10000;
}

}  // namespace lumora::plugin
