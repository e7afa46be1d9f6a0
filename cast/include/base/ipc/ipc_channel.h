// Local pipe IPC channels. A client channel connects to a named socket in the user's runtime
// directory (or wraps a connection the server channel accepted), runs the version, encryption
// and token handshake, then exchanges IPC messages: requests with reply callbacks and a reply
// time-out, and the peer's own messages, which go to a delegate on the callback looper.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/ipc/ipc_message.h"
#include "base/threading/looper.h"

typedef struct uv_pipe_s uv_pipe_t;

namespace lumora::base::ipc {

// Process-wide settings. The key is 32 and the IV 16 upper-case hexadecimal characters, used as
// bytes unchanged; the peer program holds the same two texts. Other texts are refused (false)
// and the key in use stays. None is built in: until a setting names one, the process holds a
// random pair of its own (so it speaks with no other process).
bool SetIPCChannelKey(const std::string& key32, const std::string& iv16);
// A new key and IV in that form, from the system's secure random source.
std::pair<std::string, std::string> NewIPCChannelKey();
// The pair in use (for a test's peer program; never logged).
std::pair<std::string, std::string> IPCChannelKey();
void SetIPCReplyTimeoutMs(uint64_t timeout_ms);  // 10,000 by default
// "$XDG_RUNTIME_DIR/<name>", or a private 0700 directory of this user when that is unset.
std::string IPCSocketPath(const std::string& name);

class IPCClientChannel {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnIPCChannelConnected(IPCClientChannel* channel) = 0;
    virtual void OnIPCMessageReceived(IPCClientChannel* channel,
                                      std::shared_ptr<IPCMessage> message) = 0;
    virtual void OnIPCChannelDisconnected(IPCClientChannel* channel) = 0;
  };
  // The reply is empty when no reply came: time-out, a send before the handshake or after
  // the connection ended.
  using ReplyCallback = std::function<void(IPCMessage* request, std::shared_ptr<IPCMessage> reply)>;

  struct Request {
    std::string name;  // socket name without directory; empty when accepted
    uv_pipe_t* accepted_pipe =
        nullptr;  // an accepted connection (from Handle), owned by the channel
  };

  virtual ~IPCClientChannel() = default;
  virtual void Connect() = 0;
  virtual void DisConnect() = 0;
  virtual void Send(std::shared_ptr<IPCMessage> message,
                    ReplyCallback callback,
                    std::shared_ptr<Looper> looper) = 0;
  virtual void SetDelegate(Delegate* delegate) = 0;
  virtual std::string GetChannelId() = 0;
  virtual std::string Name() = 0;
};

std::shared_ptr<IPCClientChannel> CreateIPCClientChannel(
    std::unique_ptr<IPCClientChannel::Request> request,
    std::shared_ptr<Looper> io_looper,
    std::shared_ptr<Looper> callback_looper);

class IPCServerChannel {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnIPCNewConnection(std::shared_ptr<IPCClientChannel> channel) = 0;
    // 0 when listening has started, else the libuv error that ended it.
    virtual void OnIPCChannelListen(int result) = 0;
  };
  struct Request {
    std::string name;
  };

  virtual ~IPCServerChannel() = default;
  virtual void StartListen() = 0;
  virtual void StopListen() = 0;
  virtual std::string Name() = 0;
};

std::shared_ptr<IPCServerChannel> CreateIPCServerChannel(
    std::unique_ptr<IPCServerChannel::Request> request,
    std::shared_ptr<Looper> io_looper,
    IPCServerChannel::Delegate* delegate,
    std::shared_ptr<Looper> callback_looper);

}  // namespace lumora::base::ipc
