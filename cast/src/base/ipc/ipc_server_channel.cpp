#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/ipc/ipc_channel.h"
#include "base/ipc/peer_check.h"
#include "base/log/log_writer.h"
#include "base/util/shared_ptr_s.h"
#include "base/uv/handle.h"
#include "base/uv/uv_error.h"

namespace lumora::base::ipc {

namespace {

using PipeHandle = Handle<uv_pipe_t>;

class IPCServerChannelImpl : public std::enable_shared_from_this<IPCServerChannelImpl> {
 public:
  IPCServerChannelImpl(std::unique_ptr<IPCServerChannel::Request> request,
                       std::shared_ptr<Looper> io_looper,
                       IPCServerChannel::Delegate* delegate,
                       std::shared_ptr<Looper> callback_looper)
      : name_(request->name),
        request_(std::move(request)),
        io_looper_(std::move(io_looper)),
        delegate_(delegate),
        callback_looper_(std::move(callback_looper)) {}
  virtual ~IPCServerChannelImpl() = default;

  std::string Name() const { return name_; }

  void StartListen() {
    DKW_LOG_D << "IPC Server Start listen :" << request_->name;
    auto self = shared_from_this();
    io_looper_->PostRunnable([self] { self->DoListen(); }, kDefaultTaskGroup);
  }

  void Close() {
    {
      std::lock_guard l(mutex_);
      delegate_ = nullptr;
    }
    auto self = shared_from_this();
    io_looper_->PostRunnable([self] { self->DoCleanup(); }, kDefaultTaskGroup);
  }

 private:
  void DoListen() {
    if (uv_pipe_) {
      DKW_LOG_W << "already listen";
      return;
    }
    if (!path_set_) {
      request_->name = IPCSocketPath(name_);
      path_set_ = true;
    }
    const std::string& path = request_->name;
    if (path.empty()) {
      HandleError(UV_EACCES);
      return;
    }
    std::remove(path.c_str());
    uv_pipe_ = PipeHandle::Allocate(&DropOwnerReference<IPCServerChannelImpl, uv_pipe_t>);
    int rc = uv_pipe_init(static_cast<uv_loop_t*>(io_looper_->Raw()), uv_pipe_, 0);
    if (rc == 0)
      rc = uv_pipe_bind(uv_pipe_, path.c_str());
    // Only this user may connect; peers are checked again on accept.
    if (rc == 0 && chmod(path.c_str(), 0600) != 0)
      rc = uv_translate_sys_error(errno);
    if (rc == 0) {
      uv_pipe_->data = new std::shared_ptr<IPCServerChannelImpl>(shared_from_this());
      rc = uv_listen(reinterpret_cast<uv_stream_t*>(uv_pipe_), 128, [](uv_stream_t* s, int status) {
        auto self = *static_cast<std::shared_ptr<IPCServerChannelImpl>*>(s->data);
        if (status < 0)
          self->HandleError(status);
        else
          self->DoAccept();
      });
    }
    if (rc != 0) {
      DKW_LOG_I << "ipc server start:" << path << " result:" << UvErrorText(rc);
      HandleError(rc);
      return;
    }
    Notify(0);
  }

  void DoAccept() {
    // No hook yet: the channel that adopts the pipe sets its own.
    uv_pipe_t* client = PipeHandle::Allocate();
    uv_pipe_init(static_cast<uv_loop_t*>(io_looper_->Raw()), client, 0);
    int rc =
        uv_accept(reinterpret_cast<uv_stream_t*>(uv_pipe_), reinterpret_cast<uv_stream_t*>(client));
    if (rc != 0) {
      PipeHandle::Release(client);
      HandleError(rc);
      return;
    }
    if (!PeerIsSameUser(client)) {
      DKW_LOG_E << "ipc server refused a peer of another user";
      PipeHandle::Release(client);
      return;
    }
    auto request = std::make_unique<IPCClientChannel::Request>();
    request->accepted_pipe = client;
    auto channel = CreateIPCClientChannel(std::move(request), io_looper_, callback_looper_);
    std::weak_ptr<IPCServerChannelImpl> weak = shared_from_this();
    callback_looper_->PostRunnable(
        [weak, channel]() mutable {
          if (auto self = weak.lock()) {
            std::lock_guard l(self->mutex_);
            if (self->delegate_) {
              channel->Connect();
              self->delegate_->OnIPCNewConnection(std::move(channel));
            }
          }
          // Otherwise releasing the channel closes the connection.
        },
        kDefaultTaskGroup);
  }

  void HandleError(int code) {
    DKW_LOG_E << "ipc server error:" << UvErrorText(code);
    DoCleanup();
    Notify(code);
  }

  void Notify(int code) {
    std::weak_ptr<IPCServerChannelImpl> weak = shared_from_this();
    callback_looper_->PostRunnable(
        [weak, code] {
          if (auto self = weak.lock()) {
            std::lock_guard l(self->mutex_);
            if (self->delegate_)
              self->delegate_->OnIPCChannelListen(code);
          }
        },
        kDefaultTaskGroup);
  }

  void DoCleanup() {
    if (!uv_pipe_)
      return;
    uv_pipe_t* pipe = uv_pipe_;
    uv_pipe_ = nullptr;
    PipeHandle::Release(pipe);
  }

  uv_pipe_t* uv_pipe_ = nullptr;
  std::string name_;
  std::unique_ptr<IPCServerChannel::Request> request_;
  std::shared_ptr<Looper> io_looper_;
  IPCServerChannel::Delegate* delegate_;
  std::recursive_mutex mutex_;
  std::shared_ptr<Looper> callback_looper_;
  bool path_set_ = false;
};

class IPCServerChannelWrapper : public IPCServerChannel {
 public:
  IPCServerChannelWrapper(std::unique_ptr<Request> request,
                          std::shared_ptr<Looper> io,
                          Delegate* delegate,
                          std::shared_ptr<Looper> callback)
      : impl_(make_shared_s<IPCServerChannelImpl>(std::move(request),
                                                  std::move(io),
                                                  delegate,
                                                  std::move(callback))) {}
  ~IPCServerChannelWrapper() override {
    StopListen();
    impl_.reset();
  }
  void StartListen() override {
    if (auto impl = impl_.lock())
      impl->StartListen();
  }
  void StopListen() override {
    if (auto impl = impl_.lock())
      impl->Close();
  }
  std::string Name() override {
    auto impl = impl_.lock();
    return impl ? impl->Name() : std::string();
  }

 private:
  shared_ptr_s<IPCServerChannelImpl> impl_;
};

}  // namespace

std::shared_ptr<IPCServerChannel> CreateIPCServerChannel(
    std::unique_ptr<IPCServerChannel::Request> request,
    std::shared_ptr<Looper> io_looper,
    IPCServerChannel::Delegate* delegate,
    std::shared_ptr<Looper> callback_looper) {
  if (!request)
    request = std::make_unique<IPCServerChannel::Request>();
  return std::make_shared<IPCServerChannelWrapper>(std::move(request), std::move(io_looper),
                                                   delegate, std::move(callback_looper));
}

}  // namespace lumora::base::ipc
