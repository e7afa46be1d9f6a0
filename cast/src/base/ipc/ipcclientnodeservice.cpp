#include <uv.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "base/ipc/ipc_node.h"
#include "base/ipc/looper_call.h"
#include "base/log/log_writer.h"
#include "base/net/net_data.h"
#include "base/uv/handle.h"
#include "base/uv/uv_error.h"

namespace lumora::base {

namespace {

std::shared_ptr<NetData> MakeFrame(const uint8_t* bytes, int length) {
  std::shared_ptr<NetData> frame = CreateNetData(0);
  uint32_t len = static_cast<uint32_t>(length);
  unsigned char header[4] = {static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
                             static_cast<unsigned char>(len >> 16),
                             static_cast<unsigned char>(len >> 24)};
  frame->Append(header, 4);
  if (length > 0)
    frame->Append(bytes, static_cast<size_t>(length));
  return frame;
}

void AllocPipeClientBufferCallback(uv_handle_t*, size_t suggested, uv_buf_t* buf) {
  buf->base = static_cast<char*>(std::malloc(suggested));
  buf->len = buf->base ? suggested : 0;
}

class IpcClientNodeService;

// One connection attempt's pipe; freed in its close callback, so a new Connect never touches a
// handle that is still closing.
struct ClientPipe {
  uv_pipe_t* pipe;  // its `data` is this record, freed with it
  uv_connect_t connect;
  IpcClientNodeService* node;
};

using PipeHandle = Handle<uv_pipe_t>;

struct ClientWrite {
  uv_write_t req;
  std::shared_ptr<NetData> frame;
  ClientPipe* pipe;
};

void FreeClientPipe(uv_pipe_t* handle);

class IpcClientNodeService : public IpcClientNode {
 public:
  ~IpcClientNodeService() override {
    if (!looper_)
      return;
    CallOnLooper(
        *looper_,
        [this] {
          if (pipe_) {
            uv_read_stop(reinterpret_cast<uv_stream_t*>(pipe_->pipe));
            ClosePipe();
          }
          return 0;
        },
        0);
    // Let the close callbacks run before the loop stops, so the handles are freed.
    for (int i = 0; i < 100 && CallOnLooper(
                                   *looper_, [this] { return closing_; }, 0) > 0;
         ++i) {
    }
    looper_->ForceStop();
  }

  int Init() override {
    if (!looper_)
      looper_ = CreateLooper();
    return 0;
  }
  int UnInit() override { return 0; }

  int Connect(const std::string& pipe_name) override {
    if (!looper_) {
      DKW_LOG_E << "Looper is empty!";
      return kIpcNodeConnectError;
    }
    return CallOnLooper(
        *looper_, [this, pipe_name] { return DoConnect(pipe_name); }, kIpcNodeConnectError);
  }

  int DisConnect() override {
    if (!looper_) {
      DKW_LOG_E << "Looper is empty!";
      return kIpcNodeDisconnectError;
    }
    return CallOnLooper(
        *looper_, [this] { return DoDisConnect(); }, kIpcNodeDisconnectError);
  }

  int Read() override {
    if (!looper_) {
      DKW_LOG_E << "Cannot read while client is disconnected";
      return kIpcNodeReadError;
    }
    return CallOnLooper(
        *looper_, [this] { return DoRead(); }, kIpcNodeReadError);
  }

  int Write(const uint8_t* bytes, int length) override {
    if (!looper_ || state_ != kIpcNodeConnected || length < 0 || (length > 0 && !bytes)) {
      DKW_LOG_E << "Cannot write while client is disconnected";
      return kIpcNodeWriteError;
    }
    auto frame = MakeFrame(bytes, length);
    looper_->PostRunnable(
        [this, frame] {
          queue_.push_back(frame);
          DoWrite();
        },
        kDefaultTaskGroup);
    return 0;
  }

  void SetObserver(IpcClientObserver* observer) override { observer_ = observer; }
  int GetState() override { return state_; }

  // Pipe callbacks, on the looper.
  void OnConnectServer(ClientPipe* pipe, int status) {
    if (pipe != pipe_)
      return;  // an attempt given up by DisConnect
    if (status < 0) {
      DKW_LOG_E << "Fail to connect to server";
      if (observer_)
        observer_->OnPipeConnected(kIpcNodeConnectError);
      return;
    }
    state_ = kIpcNodeConnected;
    if (observer_)
      observer_->OnPipeConnected(0);
  }

  void OnRead(ssize_t n, const uv_buf_t* buf) {
    if (n > 0) {
      ParseLvBuffer(reinterpret_cast<const uint8_t*>(buf->base), static_cast<size_t>(n), cache_,
                    [this](const uint8_t*& payload, uint32_t& length) {
                      if (observer_)
                        observer_->OnFrame(payload, length);
                    });
    } else if (n == UV_EOF) {
      DoDisConnect();
      if (observer_)
        observer_->OnPipeClosed(0);
    } else if (n < 0) {
      DKW_LOG_E << "Read error : empty data buffer";
      DoDisConnect();
      if (observer_)
        observer_->OnPipeClosed(kIpcNodeReadError);
    }
    std::free(buf->base);
  }

  void OnWrite(ClientWrite* write, int status) {
    bool current = write->pipe == pipe_;
    delete write;
    writing_ = false;
    if (!current)
      return;  // the connection was closed; its queue is gone already
    if (status < 0) {
      DKW_LOG_E << "Write error...";
      DoDisConnect();
      if (observer_)
        observer_->OnPipeClosed(kIpcNodeWriteError);
      if (observer_)
        observer_->OnFrameSent(status);
    } else if (observer_) {
      observer_->OnFrameSent(status);
    }
    if (!queue_.empty())
      queue_.pop_front();
    DoWrite();
  }

  void OnPipeClosed() { --closing_; }

 private:
  int DoConnect(const std::string& name) {
    if (state_ != kIpcNodeDisconnected) {
      DKW_LOG_E << "Connection already existed";
      return kIpcNodeConnectError;
    }
    auto* pipe = new ClientPipe{};
    pipe->node = this;
    pipe->pipe = PipeHandle::Allocate(&FreeClientPipe);
    uv_pipe_init(static_cast<uv_loop_t*>(looper_->Raw()), pipe->pipe, 0);
    pipe->pipe->data = pipe;
    pipe_ = pipe;
    name_ = name;
    cache_ = LvCache{};
    state_ = kIpcNodeConnecting;
    uv_pipe_connect(&pipe->connect, pipe->pipe, name.c_str(), [](uv_connect_t* req, int status) {
      auto* p = static_cast<ClientPipe*>(req->handle->data);
      p->node->OnConnectServer(p, status);
    });
    return 0;
  }

  int DoDisConnect() {
    if (state_ == kIpcNodeDisconnected) {
      DKW_LOG_E << "Client is already disconnected";
      return kIpcNodeDisconnectError;
    }
    state_ = kIpcNodeDisconnected;
    if (pipe_) {
      uv_read_stop(reinterpret_cast<uv_stream_t*>(pipe_->pipe));
      ClosePipe();
    }
    queue_.clear();
    return 0;
  }

  void ClosePipe() {
    ++closing_;
    PipeHandle::Release(pipe_->pipe);
    pipe_ = nullptr;
  }

  int DoRead() {
    if (state_ != kIpcNodeConnected || !pipe_) {
      DKW_LOG_E << "Cannot read while client is disconnected";
      return kIpcNodeReadError;
    }
    int rc =
        uv_read_start(reinterpret_cast<uv_stream_t*>(pipe_->pipe), &AllocPipeClientBufferCallback,
                      [](uv_stream_t* s, ssize_t n, const uv_buf_t* buf) {
                        static_cast<ClientPipe*>(s->data)->node->OnRead(n, buf);
                      });
    if (rc != 0) {
      DKW_LOG_E << "Read error : " << UvErrorName(rc);
      return kIpcNodeReadError;
    }
    return 0;
  }

  void DoWrite() {
    if (state_ != kIpcNodeConnected || writing_ || queue_.empty() || !pipe_)
      return;
    writing_ = true;
    auto* write = new ClientWrite{};
    write->frame = queue_.front();
    write->pipe = pipe_;
    write->req.data = write;
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char*>(write->frame->GetData()),
                               static_cast<unsigned>(write->frame->GetSize()));
    int rc = uv_write(&write->req, reinterpret_cast<uv_stream_t*>(pipe_->pipe), &buf, 1,
                      [](uv_write_t* req, int status) {
                        auto* w = static_cast<ClientWrite*>(req->data);
                        w->pipe->node->OnWrite(w, status);
                      });
    if (rc != 0) {
      DKW_LOG_E << "Write error : " << UvErrorName(rc);
      delete write;
      writing_ = false;
      looper_->PostRunnable(
          [this] {
            DoDisConnect();
            if (observer_)
              observer_->OnPipeClosed(kIpcNodeWriteError);
          },
          kDefaultTaskGroup);
    }
  }

  std::shared_ptr<Looper> looper_;
  ClientPipe* pipe_ = nullptr;
  IpcClientObserver* observer_ = nullptr;
  std::string name_;
  std::atomic<int> state_{kIpcNodeDisconnected};
  std::deque<std::shared_ptr<NetData>> queue_;
  LvCache cache_;
  bool writing_ = false;
  int closing_ = 0;
};

// The pipe's close is the end of its connection attempt.
void FreeClientPipe(uv_pipe_t* handle) {
  auto* p = static_cast<ClientPipe*>(handle->data);
  p->node->OnPipeClosed();
  delete p;
}

}  // namespace

std::shared_ptr<IpcClientNode> NewIpcClientNodeService() {
  return std::make_shared<IpcClientNodeService>();
}

}  // namespace lumora::base
