#include "platform/camera/v4l2_fake.h"

#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>

#include "platform/camera/v4l2_stream.h"

namespace platform::camera {

struct FakeV4l2::Node {
  Device device;
  bool gone = false;
  uint32_t fourcc = 0, width = 0, height = 0, stride = 0, sizeimage = 0;
  double rate = 0;
  Stats stats;
};

struct FakeV4l2::Open_ {
  std::shared_ptr<Node> node;
  int fd = -1;
  struct Buffer {
    std::vector<uint8_t> bytes;
    bool queued = false;
    uint32_t bytesused = 0;
    bool error = false;
    uint32_t sequence = 0;
    int32_t index_shift = 0;
  };
  std::vector<Buffer> buffers;
  std::deque<uint32_t> queued;  // in the driver, oldest first
  std::deque<uint32_t> done;
  bool streaming = false;
  uint32_t sequence = 0;
};

namespace {

constexpr off_t kOffsetStep = 1 << 20;

void Copy(uint8_t* dst, size_t n, const std::string& s) {
  memset(dst, 0, n);
  memcpy(dst, s.data(), std::min(n - 1, s.size()));
}

int Fail(int e) {
  errno = e;
  return -1;
}

}  // namespace

FakeV4l2::~FakeV4l2() {
  for (auto& [fd, o] : open_)
    close(fd);
}

void FakeV4l2::Add(const std::string& path, Device device) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto n = std::make_shared<Node>();
  if (!device.formats.empty()) {
    const CameraFormat& f = device.formats.front();
    n->fourcc = f.fourcc;
    n->width = static_cast<uint32_t>(f.width);
    n->height = static_cast<uint32_t>(f.height);
  }
  n->rate = device.rate;
  n->device = std::move(device);
  nodes_[path] = n;
}

void FakeV4l2::Unplug(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(path);
  if (it == nodes_.end())
    return;
  it->second->gone = true;
  for (auto& [fd, o] : open_) {
    if (o->node == it->second) {
      uint64_t one = 1;
      ssize_t w = write(fd, &one, sizeof one);  // wakes a poll to find the error
      (void)w;
    }
  }
  nodes_.erase(it);
}

bool FakeV4l2::Produce(const std::string& path,
                       const std::function<void(uint8_t*, size_t)>& fill,
                       uint32_t bytesused,
                       bool error,
                       int32_t index_shift) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [fd, o] : open_) {
    if (o->node->gone || !o->streaming || o->queued.empty())
      continue;
    auto it = nodes_.find(path);
    if (it == nodes_.end() || it->second != o->node)
      continue;
    uint32_t i = o->queued.front();
    o->queued.pop_front();
    Open_::Buffer& b = o->buffers[i];
    b.queued = false;
    if (fill)
      fill(b.bytes.data(), o->node->sizeimage);
    b.bytesused = bytesused ? bytesused : o->node->sizeimage;
    b.error = error;
    b.sequence = o->sequence++;
    b.index_shift = index_shift;
    o->done.push_back(i);
    uint64_t one = 1;
    return write(fd, &one, sizeof one) == sizeof one;
  }
  return false;
}

FakeV4l2::Stats FakeV4l2::stats(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(path);
  if (it == nodes_.end())
    return {};
  Stats s = it->second->stats;
  s.fourcc = it->second->fourcc;
  s.width = it->second->width;
  s.height = it->second->height;
  for (auto& [fd, o] : open_) {
    if (o->node == it->second)
      s.queued += o->queued.size();
  }
  return s;
}

int FakeV4l2::Open(const std::string& path, int) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(path);
  if (it == nodes_.end())
    return Fail(ENOENT);
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (fd < 0)
    return -1;
  auto o = std::make_shared<Open_>();
  o->node = it->second;
  o->fd = fd;
  open_[fd] = o;
  ++o->node->stats.opens;
  ++o->node->stats.open_now;
  return fd;
}

int FakeV4l2::Close(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(fd);
  if (it == open_.end())
    return Fail(EBADF);
  --it->second->node->stats.open_now;
  open_.erase(it);
  return close(fd);
}

void* FakeV4l2::Mmap(size_t length, int fd, off_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(fd);
  if (it == open_.end() || offset % kOffsetStep != 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  size_t i = static_cast<size_t>(offset / kOffsetStep);
  if (i >= it->second->buffers.size() || length > it->second->buffers[i].bytes.size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  ++it->second->node->stats.mapped;
  return it->second->buffers[i].bytes.data();
}

int FakeV4l2::Munmap(void* address, size_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [fd, o] : open_) {
    for (auto& b : o->buffers) {
      if (b.bytes.data() == address) {
        --o->node->stats.mapped;
        return 0;
      }
    }
  }
  // The descriptor may be closed already: the memory stays with its node record.
  return 0;
}

int FakeV4l2::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(fd);
  if (it == open_.end())
    return Fail(EBADF);
  return IoctlLocked(*it->second, request, arg);
}

int FakeV4l2::IoctlLocked(Open_& o, unsigned long request, void* arg) {
  Node& n = *o.node;
  const Device& d = n.device;
  if (n.gone)
    return Fail(ENODEV);
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* c = static_cast<v4l2_capability*>(arg);
      *c = {};
      Copy(c->driver, sizeof c->driver, "fake");
      Copy(c->card, sizeof c->card, d.card);
      Copy(c->bus_info, sizeof c->bus_info, d.bus);
      c->device_caps = d.metadata ? V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING
                                  : (d.capture ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING
                                               : V4L2_CAP_VIDEO_OUTPUT);
      c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      std::vector<uint32_t> codes;
      for (const CameraFormat& cf : d.formats) {
        if (std::find(codes.begin(), codes.end(), cf.fourcc) == codes.end())
          codes.push_back(cf.fourcc);
      }
      if (d.endless_lists && !codes.empty()) {
        f->pixelformat = codes[0];
        return 0;
      }
      if (f->index >= codes.size())
        return Fail(EINVAL);
      f->pixelformat = codes[f->index];
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      uint32_t k = 0;
      for (const CameraFormat& cf : d.formats) {
        if (cf.fourcc != s->pixel_format)
          continue;
        if (k++ == s->index || d.endless_lists) {
          s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          s->discrete.width = static_cast<uint32_t>(cf.width);
          s->discrete.height = static_cast<uint32_t>(cf.height);
          return 0;
        }
      }
      return Fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* v = static_cast<v4l2_frmivalenum*>(arg);
      for (const CameraFormat& cf : d.formats) {
        if (cf.fourcc != v->pixel_format || static_cast<uint32_t>(cf.width) != v->width ||
            static_cast<uint32_t>(cf.height) != v->height)
          continue;
        uint32_t i = d.endless_lists ? 0 : v->index;
        if (i >= cf.rates.size())
          return Fail(EINVAL);
        v->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        // A rate of 0 stands for a driver answering a zero interval.
        v->discrete.numerator = cf.rates[i] > 0 ? 1000 : 0;
        v->discrete.denominator = static_cast<uint32_t>(std::lround(cf.rates[i] * 1000));
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !d.capture)
        return Fail(EINVAL);
      if (request == VIDIOC_S_FMT) {
        if (o.streaming || !o.buffers.empty())
          return Fail(EBUSY);
        // The nearest listed size of the asked layout, or the first format.
        const CameraFormat* best = nullptr;
        int64_t dist = INT64_MAX;
        for (const CameraFormat& cf : d.formats) {
          if (cf.fourcc != f->fmt.pix.pixelformat)
            continue;
          int64_t dd = std::llabs(int64_t{cf.width} - f->fmt.pix.width) +
                       std::llabs(int64_t{cf.height} - f->fmt.pix.height);
          if (dd < dist) {
            dist = dd;
            best = &cf;
          }
        }
        if (!best && !d.formats.empty())
          best = &d.formats.front();
        if (best) {
          n.fourcc = d.answer_fourcc ? d.answer_fourcc : best->fourcc;
          n.width = static_cast<uint32_t>(best->width);
          n.height = static_cast<uint32_t>(best->height);
        }
      }
      uint32_t stride = n.fourcc == kYUYV ? n.width * 2 : n.width;
      if (d.answer_bytesperline >= 0)
        stride = static_cast<uint32_t>(d.answer_bytesperline);
      n.stride = stride;
      uint32_t size = PictureBytes(n.fourcc, static_cast<int32_t>(n.width),
                                   static_cast<int32_t>(n.height), static_cast<int32_t>(stride));
      n.sizeimage = size ? size : stride * n.height;
      f->fmt.pix = {};
      f->fmt.pix.pixelformat = n.fourcc;
      f->fmt.pix.width = n.width;
      f->fmt.pix.height = n.height;
      f->fmt.pix.bytesperline = stride;
      f->fmt.pix.sizeimage = n.sizeimage;
      f->fmt.pix.field = V4L2_FIELD_NONE;
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return Fail(EINVAL);
      if (request == VIDIOC_S_PARM) {
        if (!d.timeperframe)
          return Fail(ENOTTY);
        const v4l2_fract& t = p->parm.capture.timeperframe;
        if (t.numerator && t.denominator) {
          n.rate = static_cast<double>(t.denominator) / t.numerator;
          n.stats.rate_set = n.rate;
        }
      }
      p->parm.capture = {};
      p->parm.capture.capability = d.timeperframe ? V4L2_CAP_TIMEPERFRAME : 0;
      p->parm.capture.timeperframe.numerator = 1000;
      p->parm.capture.timeperframe.denominator = static_cast<uint32_t>(std::lround(n.rate * 1000));
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->memory != V4L2_MEMORY_MMAP || o.streaming)
        return Fail(EINVAL);
      uint32_t count = d.answer_buffers >= 0 ? static_cast<uint32_t>(d.answer_buffers)
                                             : std::min<uint32_t>(r->count, 8);
      o.buffers.clear();
      o.queued.clear();
      o.done.clear();
      o.buffers.resize(std::min<uint32_t>(count, 64));
      for (auto& b : o.buffers)
        b.bytes.assign(n.sizeimage, 0);
      r->count = count;
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= o.buffers.size())
        return Fail(EINVAL);
      b->length = d.answer_buffer_length >= 0
                      ? static_cast<uint32_t>(d.answer_buffer_length)
                      : static_cast<uint32_t>(o.buffers[b->index].bytes.size());
      b->m.offset = static_cast<uint32_t>(b->index * kOffsetStep);
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= o.buffers.size() || o.buffers[b->index].queued)
        return Fail(EINVAL);
      for (uint32_t i : o.done) {
        if (i == b->index)
          return Fail(EINVAL);
      }
      o.buffers[b->index].queued = true;
      o.queued.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (o.done.empty())
        return Fail(EAGAIN);
      uint64_t v;
      ssize_t r = read(o.fd, &v, sizeof v);
      (void)r;
      uint32_t i = o.done.front();
      o.done.pop_front();
      const Open_::Buffer& buf = o.buffers[i];
      b->index = static_cast<uint32_t>(static_cast<int32_t>(i) + buf.index_shift);
      b->bytesused = buf.bytesused;
      b->flags = buf.error ? V4L2_BUF_FLAG_ERROR : 0;
      b->sequence = buf.sequence;
      return 0;
    }
    case VIDIOC_STREAMON:
      o.streaming = true;
      ++n.stats.streamons;
      return 0;
    case VIDIOC_STREAMOFF: {
      o.streaming = false;
      ++n.stats.streamoffs;
      for (uint32_t i : o.queued)
        o.buffers[i].queued = false;
      o.queued.clear();
      o.done.clear();
      uint64_t v;
      while (read(o.fd, &v, sizeof v) > 0) {
      }
      return 0;
    }
    default:
      return Fail(ENOTTY);
  }
}

}  // namespace platform::camera
