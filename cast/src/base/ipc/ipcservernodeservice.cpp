#include <sys/stat.h>
#include <uv.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>

#include "base/ipc/ipc_node.h"
#include "base/ipc/looper_call.h"
#include "base/ipc/peer_check.h"
#include "base/log/log_writer.h"
#include "base/net/net_data.h"
#include "base/uv/handle.h"
#include "base/uv/uv_error.h"

namespace lumora::base {

namespace {

constexpr const char* kMissingConnection = "Connection does`t exist";

void AllocPipeServerBufferCallback(uv_handle_t*, size_t suggested, uv_buf_t* buf) {
  buf->base = static_cast<char*>(std::malloc(suggested));
  buf->len = buf->base ? suggested : 0;
}

class IpcServerNodeService;

// An accepted client's pipe; the pipe's address is the client handle users see.
struct ServerPipe {
  uv_pipe_t* pipe;  // its `data` is this record, freed with it
  IpcServerNodeService* node;
  bool closing = false;
  bool accepted = false;  // known to the observer and in the client table
};

using PipeHandle = Handle<uv_pipe_t>;
void FreeServerPipe(uv_pipe_t* handle);
void FreeListener(uv_pipe_t* handle);

struct WriteIteam {
  std::shared_ptr<NetData> frame;
  void* client;
};

struct IpcData {
  uv_write_t req;
  ServerPipe* stream;
  IpcServerNodeService* node;
  std::shared_ptr<NetData> frame;
};

class IpcServerNodeService : public IpcServerNode {
 public:
  ~IpcServerNodeService() override { UnInit(); }

  int Init() override {
    if (!looper_)
      looper_ = CreateLooper();
    listening_ = nullptr;
    return 0;
  }

  int UnInit() override {
    observer_ = nullptr;
    if (!looper_)
      return 0;
    CallOnLooper(
        *looper_,
        [this] {
          CloseListener();
          // The clients' memory goes with their close callbacks, before the loop stops.
          for (auto& [client, pipe] : clients_)
            DoClose(client);
          return 0;
        },
        0);
    for (int i = 0; i < 100 && CallOnLooper(
                                   *looper_, [this] { return closing_; }, 0) > 0;
         ++i) {
    }
    looper_->ForceStop();
    looper_.reset();
    return 0;
  }

  int Bind(const std::string& pipe_name) override {
    if (!looper_) {
      DKW_LOG_E << "Cannot bind while looper is empty : " << pipe_name;
      return kIpcNodeBindError;
    }
    return CallOnLooper(
        *looper_,
        [this, pipe_name] {
          if (listening_) {
            DKW_LOG_E << "Bind error : " << UvErrorName(UV_EBUSY);
            return kIpcNodeBindError;
          }
          name_ = pipe_name;
          listening_ = PipeHandle::Allocate(&FreeListener);
          uv_pipe_init(static_cast<uv_loop_t*>(looper_->Raw()), listening_, 0);
          listening_->data = this;
          int rc = uv_pipe_bind(listening_, pipe_name.c_str());
          // Only this user may connect, whatever the umask; set before
          // Listen, so no one can connect in between.
          if (rc == 0 && chmod(pipe_name.c_str(), 0600) != 0)
            rc = uv_translate_sys_error(errno);
          if (rc != 0) {
            DKW_LOG_E << "Bind error : " << UvErrorName(rc);
            CloseListener();
            return kIpcNodeBindError;
          }
          return 0;
        },
        kIpcNodeBindError);
  }

  int Listen() override {
    if (!looper_)
      return kIpcNodeBindError;
    return CallOnLooper(
        *looper_,
        [this] {
          if (name_.empty() || !listening_)
            return kIpcNodeBindError;
          int rc = uv_listen(
              reinterpret_cast<uv_stream_t*>(listening_), 128, [](uv_stream_t* server, int status) {
                static_cast<IpcServerNodeService*>(server->data)->OnClientConnect(status);
              });
          if (rc != 0) {
            DKW_LOG_E << "Listen error : " << UvErrorName(rc);
            return kIpcNodeListenError;
          }
          DKW_LOG_I << "Start listening pipe " << name_;
          return 0;
        },
        kIpcNodeBindError);
  }

  int UnListen() override {
    if (!looper_)
      return kIpcNodeBindError;
    return CallOnLooper(
        *looper_,
        [this] {
          if (name_.empty())
            return kIpcNodeBindError;
          name_.clear();
          CloseListener();
          return 0;
        },
        kIpcNodeBindError);
  }

  int Close(void* client) override {
    if (!looper_) {
      DKW_LOG_E << "Unknown connection";
      return kIpcNodeUnknownClient;
    }
    return CallOnLooper(
        *looper_, [this, client] { return DoClose(client); }, kIpcNodeUnknownClient);
  }

  int Read(void* client) override {
    if (!looper_) {
      DKW_LOG_E << kMissingConnection;
      return kIpcNodeReadError;
    }
    return CallOnLooper(
        *looper_, [this, client] { return DoRead(client); }, kIpcNodeReadError);
  }

  int Write(void* client, const uint8_t* bytes, int length) override {
    if (!looper_ || length < 0 || (length > 0 && !bytes))
      return kIpcNodeWriteError;
    // Known-client check on the looper, where the client map lives.
    int known = CallOnLooper(
        *looper_, [this, client] { return clients_.count(client) ? 1 : 0; }, 0);
    if (!known) {
      DKW_LOG_E << kMissingConnection;
      return kIpcNodeWriteError;
    }
    auto item = std::make_shared<WriteIteam>();
    item->frame = CreateNetData(0);
    uint32_t len = static_cast<uint32_t>(length);
    unsigned char header[4] = {
        static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
        static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24)};
    item->frame->Append(header, 4);
    if (length > 0)
      item->frame->Append(bytes, static_cast<size_t>(length));
    item->client = client;
    looper_->PostRunnable(
        [this, item] {
          queue_.push_back(item);
          DoWrite();
        },
        kDefaultTaskGroup);
    return 0;
  }

  void SetObserver(IpcServerObserver* observer) override { observer_ = observer; }

  int GetState(void* client) override {
    if (!looper_)
      return kIpcNodeDisconnected;
    return CallOnLooper(
        *looper_,
        [this, client] {
          return clients_.count(client) ? kIpcNodeConnected : kIpcNodeDisconnected;
        },
        kIpcNodeDisconnected);
  }

  // Pipe callbacks, on the looper.
  void OnClientConnect(int status) {
    if (status < 0) {
      DKW_LOG_E << "New pipe connection error with status = " << status;
      return;
    }
    auto* client = new ServerPipe{};
    client->node = this;
    client->pipe = PipeHandle::Allocate(&FreeServerPipe);
    uv_pipe_init(static_cast<uv_loop_t*>(looper_->Raw()), client->pipe, 0);
    client->pipe->data = client;
    if (uv_accept(reinterpret_cast<uv_stream_t*>(listening_),
                  reinterpret_cast<uv_stream_t*>(client->pipe)) != 0) {
      ++closing_;
      PipeHandle::Release(client->pipe);
      return;
    }
    if (!ipc::PeerIsSameUser(client->pipe)) {
      // A peer of another user never reaches the observer.
      DKW_LOG_E << "Refused pipe connection of another user";
      ++closing_;
      PipeHandle::Release(client->pipe);
      return;
    }
    client->accepted = true;
    clients_[client->pipe] = client;
    if (observer_)
      observer_->OnClientAccepted(client->pipe, 0);
  }

  void OnRead(ServerPipe* client, ssize_t n, const uv_buf_t* buf) {
    void* handle = client->pipe;
    if (n > 0) {
      ParseLvBuffer(reinterpret_cast<const uint8_t*>(buf->base), static_cast<size_t>(n),
                    caches_[handle], [this, handle](const uint8_t*& payload, uint32_t& length) {
                      if (observer_)
                        observer_->OnClientFrame(handle, payload, length);
                    });
    } else if (n == UV_EOF) {
      DoClose(handle);
      if (observer_)
        observer_->OnClientClosed(handle, 0);
    } else if (n < 0) {
      DKW_LOG_E << "Read error : empty data buffer";
      DoClose(handle);
      if (observer_)
        observer_->OnClientClosed(handle, kIpcNodeReadError);
    }
    std::free(buf->base);
  }

  void OnWrite(IpcData* data, int status) {
    void* handle = data->stream->pipe;
    bool user_closed = data->stream->closing;
    if (status < 0 && !user_closed) {
      DKW_LOG_E << "Write error...";
      DoClose(handle);
      if (observer_)
        observer_->OnClientFrameSent(handle, kIpcNodeWriteError);
      if (observer_)
        observer_->OnClientClosed(handle, kIpcNodeWriteError);
    } else if (status >= 0 && observer_) {
      observer_->OnClientFrameSent(handle, 0);
    }
    if (!queue_.empty())
      queue_.pop_front();
    writing_ = false;
    in_flight_.erase(handle);
    DoWrite();
  }

  void OnClientClosed(ServerPipe* client) {
    void* handle = client->pipe;
    clients_.erase(handle);
    caches_.erase(handle);
    --closing_;
    delete client;
  }

  int closing_ = 0;

 private:
  void CloseListener() {
    if (!listening_)
      return;
    ++closing_;
    PipeHandle::Release(listening_);
    listening_ = nullptr;
  }

  int DoClose(void* handle) {
    auto it = clients_.find(handle);
    if (it == clients_.end()) {
      DKW_LOG_E << "Unknown connection";
      return kIpcNodeUnknownClient;
    }
    ServerPipe* client = it->second;
    if (client->closing)
      return 0;
    client->closing = true;
    uv_read_stop(reinterpret_cast<uv_stream_t*>(client->pipe));
    ++closing_;
    PipeHandle::Release(client->pipe);
    return 0;
  }

  int DoRead(void* handle) {
    auto it = clients_.find(handle);
    if (it == clients_.end() || it->second->closing) {
      DKW_LOG_E << kMissingConnection;
      return kIpcNodeReadError;
    }
    int rc = uv_read_start(reinterpret_cast<uv_stream_t*>(it->second->pipe),
                           &AllocPipeServerBufferCallback,
                           [](uv_stream_t* s, ssize_t n, const uv_buf_t* buf) {
                             auto* p = static_cast<ServerPipe*>(s->data);
                             p->node->OnRead(p, n, buf);
                           });
    if (rc != 0) {
      DoClose(handle);
      if (observer_)
        observer_->OnClientClosed(handle, rc);
      DKW_LOG_E << "Read error : " << UvErrorName(rc);
      return kIpcNodeReadError;
    }
    return 0;
  }

  void DoWrite() {
    while (!writing_ && !queue_.empty()) {
      auto item = queue_.front();
      auto it = clients_.find(item->client);
      if (it == clients_.end() || it->second->closing) {
        DKW_LOG_E << kMissingConnection;
        queue_.pop_front();
        continue;
      }
      writing_ = true;
      auto data = std::make_shared<IpcData>();
      data->stream = it->second;
      data->node = this;
      data->frame = item->frame;
      data->req.data = data.get();
      in_flight_[item->client] = data;
      uv_buf_t buf = uv_buf_init(reinterpret_cast<char*>(item->frame->GetData()),
                                 static_cast<unsigned>(item->frame->GetSize()));
      int rc = uv_write(&data->req, reinterpret_cast<uv_stream_t*>(it->second->pipe), &buf, 1,
                        [](uv_write_t* req, int status) {
                          auto* d = static_cast<IpcData*>(req->data);
                          d->node->OnWrite(d, status);
                        });
      if (rc != 0) {
        DoClose(item->client);
        if (observer_)
          observer_->OnClientClosed(item->client, rc);
        DKW_LOG_E << "Write error : " << UvErrorName(rc);
        queue_.pop_front();
        in_flight_.erase(item->client);
        writing_ = false;
      }
    }
  }

  std::shared_ptr<Looper> looper_;
  uv_pipe_t* listening_ = nullptr;
  IpcServerObserver* observer_ = nullptr;
  std::string name_;
  std::map<void*, ServerPipe*> clients_;
  std::map<void*, LvCache> caches_;
  std::map<void*, std::shared_ptr<IpcData>> in_flight_;
  std::deque<std::shared_ptr<WriteIteam>> queue_;
  bool writing_ = false;
};

// A client's close ends its record: through the table once the observer knows it.
void FreeServerPipe(uv_pipe_t* handle) {
  auto* p = static_cast<ServerPipe*>(handle->data);
  if (p->accepted) {
    p->node->OnClientClosed(p);
    return;
  }
  --p->node->closing_;
  delete p;
}

void FreeListener(uv_pipe_t* handle) {
  --static_cast<IpcServerNodeService*>(handle->data)->closing_;
}

}  // namespace

std::shared_ptr<IpcServerNode> NewIpcServerNodeService() {
  return std::make_shared<IpcServerNodeService>();
}

}  // namespace lumora::base
