#include "platform/camera/v4l2_stream.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/camera/v4l2_camera.h"
#include "platform/camera/v4l2_io.h"

namespace platform::camera {

// What the stream and its outstanding pictures share: the descriptor and the mappings live
// until the last of them goes.
struct StreamShared {
  Io* io = nullptr;
  int fd = -1;
  std::mutex mutex;
  bool streaming = false;  // under mutex
  struct Buffer {
    void* address = nullptr;
    size_t length = 0;
    bool held = false;  // by a picture (under mutex)
  };
  std::vector<Buffer> buffers;

  ~StreamShared() {
    for (Buffer& b : buffers) {
      if (b.address)
        io->Munmap(b.address, b.length);
    }
    if (fd >= 0)
      io->Close(fd);
  }

  // Hands buffer `i` to the driver; under mutex.
  bool Queue(uint32_t i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    return io->Ioctl(fd, VIDIOC_QBUF, &b) == 0;
  }
};

struct CaptureStream::Thread {
  std::thread thread;
};

namespace {

bool Taken(uint32_t fourcc) {
  return fourcc == kNV12 || fourcc == kYUYV || fourcc == kYU12;
}

std::string Errno(const char* what) {
  return std::string(what) + ": " + strerror(errno);
}

}  // namespace

uint32_t PictureBytes(uint32_t fourcc, int32_t width, int32_t height, int32_t stride) {
  if (width <= 0 || height <= 0 || stride <= 0)
    return 0;
  uint64_t luma = static_cast<uint64_t>(stride) * height;
  uint64_t n = 0;
  if (fourcc == kYUYV)
    n = luma;
  else if (fourcc == kNV12)
    n = luma + static_cast<uint64_t>(stride) * ((height + 1) / 2);
  else if (fourcc == kYU12)
    n = luma + 2 * static_cast<uint64_t>(stride / 2) * ((height + 1) / 2);
  return n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}

Picture::~Picture() {
  if (!shared_)
    return;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->buffers[index_].held = false;
  if (shared_->streaming)
    shared_->Queue(index_);
}

std::unique_ptr<CaptureStream> CaptureStream::Open(Io& io,
                                                   const std::string& path,
                                                   const StreamConfig& want,
                                                   std::string* error) {
  std::string scratch;
  std::string& err = error ? *error : scratch;
  if (!Taken(want.fourcc) || want.width <= 0 || want.height <= 0) {
    err = "no usable format asked for";
    return nullptr;
  }
  auto shared = std::make_shared<StreamShared>();
  shared->io = &io;
  shared->fd = io.Open(path, O_RDWR | O_NONBLOCK);
  if (shared->fd < 0) {
    err = Errno("open");
    return nullptr;
  }
  int fd = shared->fd;
  v4l2_capability cap{};
  if (io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    err = Errno("query capabilities");
    return nullptr;
  }
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    err = "not a streaming capture device";
    return nullptr;
  }
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = want.fourcc;
  f.fmt.pix.width = static_cast<uint32_t>(want.width);
  f.fmt.pix.height = static_cast<uint32_t>(want.height);
  f.fmt.pix.field = V4L2_FIELD_NONE;
  if (io.Ioctl(fd, VIDIOC_S_FMT, &f) != 0) {
    err = Errno("set format");
    return nullptr;
  }
  // The driver may answer with something else: take only what the hand-off can read.
  const v4l2_pix_format& px = f.fmt.pix;
  int32_t min_stride = static_cast<int32_t>(px.pixelformat == kYUYV ? px.width * 2 : px.width);
  if (!Taken(px.pixelformat) || px.width == 0 || px.height == 0 || px.width > 16384 ||
      px.height > 16384) {
    err = "the driver gave a format that is not taken";
    return nullptr;
  }
  auto stream = std::unique_ptr<CaptureStream>(new CaptureStream());
  stream->config_.fourcc = px.pixelformat;
  stream->config_.width = static_cast<int32_t>(px.width);
  stream->config_.height = static_cast<int32_t>(px.height);
  stream->stride_ = px.bytesperline ? static_cast<int32_t>(px.bytesperline) : min_stride;
  if (stream->stride_ < min_stride || stream->stride_ > 4 * 16384) {
    err = "the driver gave a row length shorter than a row";
    return nullptr;
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (want.rate > 0 && io.Ioctl(fd, VIDIOC_G_PARM, &parm) == 0 &&
      (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
    parm.parm.capture.timeperframe.numerator = 1000;
    parm.parm.capture.timeperframe.denominator =
        static_cast<uint32_t>(std::lround(want.rate * 1000));
    io.Ioctl(fd, VIDIOC_S_PARM, &parm);  // a refusal keeps the driver's rate
  }
  parm = {};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (io.Ioctl(fd, VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator)
    stream->config_.rate = static_cast<double>(parm.parm.capture.timeperframe.denominator) /
                           parm.parm.capture.timeperframe.numerator;
  v4l2_requestbuffers req{};
  req.count = kBuffers;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (io.Ioctl(fd, VIDIOC_REQBUFS, &req) != 0) {
    err = Errno("request buffers");
    return nullptr;
  }
  if (req.count < 2 || req.count > 32) {
    err = "the driver gave " + std::to_string(req.count) + " buffers";
    return nullptr;
  }
  uint32_t need = PictureBytes(stream->config_.fourcc, stream->config_.width,
                               stream->config_.height, stream->stride_);
  shared->buffers.resize(req.count);
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (io.Ioctl(fd, VIDIOC_QUERYBUF, &b) != 0) {
      err = Errno("query buffer");
      return nullptr;
    }
    if (b.length < need) {
      err = "a buffer is smaller than a picture";
      return nullptr;
    }
    void* p = io.Mmap(b.length, fd, static_cast<off_t>(b.m.offset));
    if (p == MAP_FAILED) {
      err = Errno("map buffer");
      return nullptr;
    }
    shared->buffers[i].address = p;
    shared->buffers[i].length = b.length;
  }
  stream->shared_ = std::move(shared);
  return stream;
}

CaptureStream::~CaptureStream() {
  Stop();
  if (wake_fd_ >= 0)
    close(wake_fd_);
}

bool CaptureStream::Start(PictureFn on_picture) {
  if (running_)
    return true;
  if (wake_fd_ < 0)
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0)
    return false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    for (uint32_t i = 0; i < shared_->buffers.size(); ++i) {
      if (!shared_->buffers[i].held && !shared_->Queue(i))
        return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (shared_->io->Ioctl(shared_->fd, VIDIOC_STREAMON, &type) != 0)
      return false;
    shared_->streaming = true;
  }
  uint64_t drain;
  while (read(wake_fd_, &drain, sizeof drain) > 0) {
  }
  on_picture_ = std::move(on_picture);
  running_ = true;
  thread_ = std::make_unique<Thread>();
  thread_->thread = std::thread([this] { Run(); });
  return true;
}

void CaptureStream::Stop() {
  if (!running_)
    return;
  uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;
  thread_->thread.join();
  thread_.reset();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  shared_->io->Ioctl(shared_->fd, VIDIOC_STREAMOFF, &type);  // takes back every queued buffer
  shared_->streaming = false;
  running_ = false;
}

void CaptureStream::Run() {
  pthread_setname_np(pthread_self(), std::string("com.mavix.video_capture").substr(0, 15).c_str());
  uint32_t need = PictureBytes(config_.fourcc, config_.width, config_.height, stride_);
  for (;;) {
    pollfd fds[2] = {{shared_->fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0 || (fds[1].revents & POLLIN))
      return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
      return;  // unplugged: the hot-plug watch reports it
    if (!(fds[0].revents & POLLIN))
      continue;
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    std::unique_ptr<Picture> picture;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      if (shared_->io->Ioctl(shared_->fd, VIDIOC_DQBUF, &b) != 0) {
        if (errno == EAGAIN)
          continue;
        return;
      }
      if (b.index >= shared_->buffers.size())
        continue;  // not one of ours: nothing to give back
      StreamShared::Buffer& buf = shared_->buffers[b.index];
      uint32_t used = b.bytesused ? b.bytesused : static_cast<uint32_t>(buf.length);
      if ((b.flags & V4L2_BUF_FLAG_ERROR) || used < need || used > buf.length) {
        shared_->Queue(b.index);  // a damaged or short picture is dropped
        continue;
      }
      buf.held = true;
      picture.reset(new Picture());
      picture->shared_ = shared_;
      picture->index_ = b.index;
      picture->fourcc = config_.fourcc;
      picture->width = config_.width;
      picture->height = config_.height;
      picture->stride = stride_;
      picture->data = static_cast<const uint8_t*>(buf.address);
      picture->bytes = used;
      picture->sequence = b.sequence;
    }
    on_picture_(std::move(picture));
  }
}

}  // namespace platform::camera
