#include "plugins/video_capture/video_capture.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "device/mx_device.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "platform/camera/camera_watch.h"
#include "platform/camera/sleep_watch.h"
#include "platform/camera/v4l2_camera.h"
#include "platform/camera/v4l2_io.h"
#include "platform/camera/v4l2_stream.h"

namespace {

namespace cam = platform::camera;

video_capture_s* vc_sub(mx_cell* cell) {
  mx_device* d = mx_device_of(cell);
  return d ? static_cast<video_capture_s*>(d->sub) : nullptr;
}

// ---- frames ----------------------------------------------------------------------------------

void vc_picture_release(void* native) {
  delete static_cast<cam::Picture*>(native);  // the buffer goes back to the driver
}

int vc_picture_map(void* native, mx_media_frame_mem* m, int) {
  const auto* p = static_cast<const cam::Picture*>(native);
  auto* base = const_cast<uint8_t*>(p->data);
  int32_t rows = p->height;
  int32_t chroma_rows = (p->height + 1) / 2;
  *m = {};
  m->data[0] = base;
  m->stride[0] = p->stride;
  m->height[0] = rows;
  if (p->fourcc == cam::kNV12) {
    m->count = 2;
    m->data[1] = base + static_cast<size_t>(p->stride) * rows;
    m->stride[1] = p->stride;
    m->height[1] = chroma_rows;
  } else if (p->fourcc == cam::kYU12) {
    m->count = 3;
    int32_t cs = p->stride / 2;
    m->data[1] = base + static_cast<size_t>(p->stride) * rows;
    m->data[2] = m->data[1] + static_cast<size_t>(cs) * chroma_rows;
    m->stride[1] = m->stride[2] = cs;
    m->height[1] = m->height[2] = chroma_rows;
  } else {
    m->count = 1;
  }
  return 0;
}

int vc_picture_unmap(void*, int) {
  return 0;
}

// Hands one picture on: wrapped without a copy, adapted to the configured format and size
// (cover), shown to the host's preprocess handler, emitted on "s_out".
int32_t vc_hand_off(mx_cell* cell, std::unique_ptr<cam::Picture> picture) {
  mx_device* d = mx_device_of(cell);
  video_capture_s* vc = vc_sub(cell);
  if (!d || !vc || !picture)
    return MX_EFAIL;
  int32_t format = mx_video_capture_engine_format(picture->fourcc);
  if (format < 0)
    return MX_EFAIL;
  mx_video_format vf = mx_video_format_make(format, picture->width, picture->height);
  cam::Picture* raw = picture.release();
  mx_media_frame* frame =
      mx_video_frame_new_native(raw, vc_picture_release, vc_picture_map, vc_picture_unmap, vf);
  if (!frame) {
    delete raw;
    return MX_EFAIL;
  }
  mx_lock_lock(d->lock);
  int32_t out_format = vc->config.format;
  mx_size size = vc->config.capture_size;
  mx_lock_unlock(d->lock);
  // Before any size is configured the picture keeps its own (the adaptation needs one).
  if (size.width <= 0 || size.height <= 0)
    size = {vf.width, vf.height};
  mx_media_frame* out =
      mx_device_media_adapt(cell, frame, out_format, size.width, size.height, 1, false, false);
  mx_media_frame_unref(frame);
  if (!out)
    return MX_EFAIL;
  out->source_type = 1;
  out->capture_time = static_cast<uint64_t>(mx_time_tick_ms());
  mx_signal* pre = vc->preprocess;
  if (pre && !mx_signal_is_idle(pre) && vc->preprocess_event) {
    mx_vdict_set_ptr(vc->preprocess_event, "media-frame", out);
    mx_core_event_deliver(pre, vc->preprocess_event);
  }
  int32_t rc = mx_cell_signal_emit(cell, "s_out", out);
  mx_media_frame_unref(out);
  return rc;
}

// ---- the capture session ------------------------------------------------------------------

class VideoCapture {
 public:
  explicit VideoCapture(mx_cell* cell) : cell_(cell) {
    mx_device* d = mx_device_of(cell);
    id_ = d && d->id ? d->id : "";
    cam::CameraHost host = cam::Host();
    io_ = host.io;
    dir_ = host.dir;
    sleep_ = cam::SleepWatch::Start(host.sleep_bus, [this](bool sleeping) {
      if (sleeping)
        screenSleep();
      else
        screenAwake();
    });
  }
  ~VideoCapture() {
    sleep_.reset();  // no sleep call after this
    std::lock_guard<std::mutex> lock(mutex_);
    stream_.reset();
  }

  bool start() {
    std::lock_guard<std::mutex> lock(mutex_);
    return StartLocked();
  }

  bool stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_.reset();
    return true;
  }

  bool config(uint32_t fps, mx_size size) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool size_changed = !mx_size_equal(size, capture_size_);
    bool fps_changed = fps != fps_;
    capture_size_ = size;
    fps_ = fps;
    if (!size_changed && !fps_changed)
      return true;
    if (!stream_ || !stream_->running())
      return true;  // applies at the next start
    // A V4L2 driver takes a new format or rate only between streams.
    stream_.reset();
    return StartLocked();
  }

  void screenSleep() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = stream_ && stream_->running();
    stream_.reset();
  }

  void screenAwake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ && !stream_)
      StartLocked();
    running_ = false;
  }

 private:
  bool StartLocked() {
    if (stream_)
      return true;
    cam::CameraInfo info;
    bool found = false;
    for (cam::CameraInfo& c : cam::ListCameras(dir_, *io_)) {
      if (c.id == id_) {
        info = std::move(c);
        found = true;
        break;
      }
    }
    if (!found)
      return false;
    // The size asked for; before any is configured, the low preset's.
    mx_size want = capture_size_;
    if (want.width <= 0 || want.height <= 0)
      want = mx_video_capture_preset_size(mx_capture_preset::kLow, info.formats);
    const cam::CameraFormat* f = mx_video_capture_select_format(info.formats, want);
    if (!f) {
      MX_LOGE("get capture device fail, errcode = %d, errmsg = [%s]", -130,
              "no NV12, YUYV or I420 format");
      return false;
    }
    double rate = fps_ ? mx_video_capture_select_rate(*f, fps_) : -1;
    std::string error;
    stream_ = cam::CaptureStream::Open(
        *io_, info.path, {f->fourcc, f->width, f->height, rate > 0 ? rate : 0}, &error);
    if (!stream_) {
      MX_LOGE("get capture device fail, errcode = %d, errmsg = [%s]", errno, error.c_str());
      return false;
    }
    mx_cell* cell = cell_;
    if (!stream_->Start(
            [cell](std::unique_ptr<cam::Picture> p) { vc_hand_off(cell, std::move(p)); })) {
      MX_LOGE("get capture device fail, errcode = %d, errmsg = [%s]", errno, "stream refused");
      stream_.reset();
      return false;
    }
    return true;
  }

  mx_cell* cell_;
  std::string id_;
  cam::Io* io_;
  std::string dir_;
  std::mutex mutex_;  // start, stop and config (device pool) against sleep and wake
  std::unique_ptr<cam::CaptureStream> stream_;
  mx_size capture_size_{0, 0};
  uint32_t fps_ = 0;
  bool running_ = false;  // streaming when the machine went to sleep
  std::unique_ptr<cam::SleepWatch> sleep_;
};

VideoCapture* vc_capture(mx_cell* cell) {
  video_capture_s* vc = vc_sub(cell);
  return vc ? static_cast<VideoCapture*>(vc->capture) : nullptr;
}

// ---- device operations ------------------------------------------------------------------

void vc_open(mx_cell* cell) {
  video_capture_s* vc = vc_sub(cell);
  if (!vc || vc->capture)
    return;
  vc->capture = new VideoCapture(cell);
}

void vc_close(mx_cell* cell) {
  video_capture_s* vc = vc_sub(cell);
  if (!vc || !vc->capture)
    return;
  delete static_cast<VideoCapture*>(vc->capture);
  vc->capture = nullptr;
}

int32_t vc_start(mx_cell* cell) {
  VideoCapture* c = vc_capture(cell);
  return c && c->start() ? MX_OK : MX_ENOCAPTURE;
}

int32_t vc_stop(mx_cell* cell) {
  VideoCapture* c = vc_capture(cell);
  return !c || c->stop() ? MX_OK : MX_ECAPTURE_STOP;
}

int32_t vc_pause(mx_cell*, mx_variant_s*) {
  return MX_ENOTSUP;
}

int32_t vc_config(mx_cell* cell, mx_variant_s* dict) {
  mx_device* d = mx_device_of(cell);
  video_capture_s* vc = vc_sub(cell);
  VideoCapture* c = vc_capture(cell);
  if (!d || !vc || !c || mx_variant_type(dict) != MX_VT_DICT)
    return MX_EINVAL;
  mx_lock_lock(d->lock);
  mx_video_capture_parse(&vc->config, dict);
  uint32_t fps = vc->config.fps;
  mx_size size = vc->config.capture_size;
  mx_lock_unlock(d->lock);
  return c->config(fps, size) ? MX_OK : MX_EFAIL;
}

const mx_device_ops kVcOps = {vc_open, vc_close, vc_start, vc_stop, vc_pause, vc_config, nullptr};

// ---- the device class ------------------------------------------------------------------

int32_t vc_on_preprocess(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  video_capture_s* vc = vc_sub(cell);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (mx_variant_type(v) != MX_VT_BOOL)
    return MX_EPARAM;
  if (!vc)
    return 0;
  mx_cell* events = mx_cell_find("event.device");
  vc->preprocess =
      mx_variant_get_bool(v) && events ? mx_cell_signal_get(events, "prepocess") : nullptr;
  return 0;
}

mx_property* vc_preprocess_property() {
  mx_cell* group = mx_cell_find("device.camera");
  return group ? mx_cell_property_find(group, "preprocess") : nullptr;
}

void* vc_device_new(mx_cell* cell) {
  mx_device* d = mx_device_alloc(cell);
  if (!d)
    return nullptr;
  d->sub = new video_capture_s();
  return d;
}

void vc_device_destroy(mx_cell* cell) {
  video_capture_s* vc = vc_sub(cell);
  mx_device_destroy(cell);  // closes the camera when still open
  if (!vc)
    return;
  if (mx_property* p = vc_preprocess_property())
    mx_property_unwatch(p, vc_on_preprocess, cell);
  vc->preprocess = nullptr;
  mx_variant_release(vc->preprocess_event);
  delete static_cast<VideoCapture*>(vc->capture);
  delete vc;
}

int32_t vc_device_setup(mx_cell* cell, mx_variant_s* params) {
  mx_device* d = mx_device_of(cell);
  video_capture_s* vc = vc_sub(cell);
  if (!d || !vc)
    return MX_EFAIL;
  vc->config = mx_video_capture_config{};  // fps 15, max 60, NV12, no sizes
  d->cls = MX_DEV_CAMERA;
  d->managed = 1;
  d->render = mx_cell_find("device.video-render");
  d->ops = &kVcOps;
  return mx_device_setup(cell, params);
}

int32_t vc_device_cycle_start(mx_cell* cell) {
  video_capture_s* vc = vc_sub(cell);
  mx_cell* root = mx_cell_find("device");
  if (!vc || !root || !root->priv)
    return MX_EFAIL;
  if (mx_property* p = vc_preprocess_property()) {
    mx_property_watch(p, vc_on_preprocess, cell);
    if (mx_variant_type(p->value) == MX_VT_BOOL)
      vc_on_preprocess(cell, p);
  }
  if (!vc->preprocess_event) {
    vc->preprocess_event = mx_variant_new_dict();
    if (!vc->preprocess_event)
      return MX_ENOMEM;
    mx_vdict_set_int32(vc->preprocess_event, "class", 1);
    mx_vdict_set_str(vc->preprocess_event, "source", cell->id);
    mx_vdict_set_int32(vc->preprocess_event, "type", 6);
  }
  mx_variant_s* pref = mx_cast_get_property("preference.camera");
  mx_property* setting = mx_cell_property_find(cell, "setting");
  if (setting && mx_variant_type(pref) == MX_VT_DICT) {
    mx_variant_s* s = mx_property_peek(setting);
    if (mx_variant_type(s) == MX_VT_DICT)
      mx_variant_copy(s, pref);
    mx_variant_release(s);
  }
  mx_variant_release(pref);
  return mx_device_cycle_start(cell);
}

// ---- the manager ---------------------------------------------------------------------------

struct VideoCaptureManager {
  std::unique_ptr<cam::CameraWatch> watch;
};

mx_variant_s* vc_camera_desc(const cam::CameraInfo& c, bool with_type) {
  mx_variant_s* d = mx_variant_new_dict();
  if (!d)
    return nullptr;
  mx_vdict_set_str(d, "name", c.name.c_str());
  if (with_type)
    mx_vdict_set_int32(d, "type", 1);
  mx_vdict_set_str(d, "id", c.id.c_str());
  return d;
}

void vc_manager_start(mx_cell* cell) {
  auto* m = static_cast<mx_device_manager*>(cell->priv);
  if (!m || m->sub)
    return;
  auto* vm = new VideoCaptureManager();
  cam::CameraHost host = cam::Host();
  cam::CameraWatch::Callbacks cb;
  cb.added = [cell](const cam::CameraInfo& c) {
    // Only capture devices are reported at all: metadata and output nodes never get here.
    mx_variant_s* desc = vc_camera_desc(c, true);
    mx_device_manager_device_added(cell, desc);
    mx_variant_release(desc);
  };
  cb.removed = [cell](const std::string& id) {
    mx_device_manager_device_removed(cell, id.c_str());
  };
  // A camera plugged and pulled while the watch lagged behind may have been listed by the
  // manager's own read all the same: a new read drops it again.
  cb.recheck = [cell] { mx_device_manager_screens_awake(cell); };
  vm->watch = cam::CameraWatch::Start(host.dir, *host.io, std::move(cb));
  m->sub = vm;
}

void vc_manager_stop(mx_cell* cell) {
  auto* m = static_cast<mx_device_manager*>(cell->priv);
  if (!m || !m->sub)
    return;
  delete static_cast<VideoCaptureManager*>(m->sub);
  m->sub = nullptr;
}

mx_variant_s* vc_manager_enumerate(mx_cell*) {
  mx_variant_s* list = mx_variant_new_array();
  if (!list)
    return nullptr;
  cam::CameraHost host = cam::Host();
  for (const cam::CameraInfo& c : cam::ListCameras(host.dir, *host.io)) {
    mx_variant_s* desc = vc_camera_desc(c, false);
    mx_variant_array_append(list, desc);
    mx_variant_release(desc);
  }
  return list;
}

const mx_device_manager_ops kVcManagerOps = {vc_manager_start, vc_manager_stop,
                                             vc_manager_enumerate};

void* vc_manager_new(mx_cell* cell) {
  return mx_device_manager_alloc(cell);
}

void vc_manager_destroy(mx_cell* cell) {
  vc_manager_stop(cell);
  mx_device_manager_destroy(cell);
}

int32_t vc_manager_setup(mx_cell* cell, mx_variant_s* params) {
  auto* m = static_cast<mx_device_manager*>(cell->priv);
  if (!m)
    return MX_EFAIL;
  m->default_class = MX_DEV_CAMERA;
  m->default_cell_class = "device.video-capture";
  m->report_loader = 1;
  m->ops = &kVcManagerOps;
  return mx_device_manager_setup(cell, params);
}

int32_t vc_module_open() {
  mx_cell_class_register(&mx_video_capture_manager_class);
  mx_cell_class_register(&mx_video_capture_device_class);
  mx_cell* managers = mx_cell_find("device-manager");
  if (!managers)
    return MX_EFAIL;
  mx_cell* cell = nullptr;
  int32_t rc = mx_cell_create(managers, &cell, "device-manager.video-capture",
                              mx_device_class_name(MX_DEV_CAMERA), nullptr);
  if (rc != 0)
    MX_LOGE("create video-capture manager failed %d", rc);
  return rc;
}

__attribute__((constructor)) void vc_install() {
  mx_module_install(&mx_video_capture_module);
}

}  // namespace

const mx_cell_class mx_video_capture_manager_class = {"device-manager.video-capture",
                                                      vc_manager_new,
                                                      vc_manager_destroy,
                                                      vc_manager_setup,
                                                      mx_device_manager_cycle_start,
                                                      mx_device_manager_cycle_once,
                                                      mx_device_manager_cycle_stop};

const mx_cell_class mx_video_capture_device_class = {
    "device.video-capture", vc_device_new,        vc_device_destroy,   vc_device_setup,
    vc_device_cycle_start,  mx_device_cycle_once, mx_device_cycle_stop};

mx_module mx_video_capture_module = {
    "video-capture module", nullptr, "video-capture module for mavix", "media engine team", 0,
    vc_module_open,         nullptr};
