// Length-value pipe nodes: a client that connects to a local pipe and a server that serves
// several clients, carrying frames of a 4-byte little-endian length and that many bytes. Each
// node runs its pipe on a looper of its own and reports to an observer on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::base {

// Result and reason codes.
constexpr int kIpcNodeOk = 0;
constexpr int kIpcNodeBindError = 2;
constexpr int kIpcNodeListenError = 3;
constexpr int kIpcNodeConnectError = 4;
constexpr int kIpcNodeDisconnectError = 5;
constexpr int kIpcNodeReadError = 6;
constexpr int kIpcNodeWriteError = 7;
constexpr int kIpcNodeUnknownClient = 8;

constexpr int kIpcNodeDisconnected = 1;
constexpr int kIpcNodeConnecting = 2;
constexpr int kIpcNodeConnected = 3;

// Reassembly state of one connection: the bytes of one incomplete frame.
struct LvCache {
  uint32_t start = 0;
  uint32_t size = 0;
  std::vector<uint8_t> buffer;
};

using LvFrameCallback = std::function<void(const uint8_t*& payload, uint32_t& length)>;
// Delivers every complete frame in `bytes` (after what `cache` holds) and keeps the rest.
void ParseLvBuffer(const uint8_t* bytes,
                   size_t count,
                   LvCache& cache,
                   const LvFrameCallback& callback);

class IpcClientObserver {
 public:
  virtual ~IpcClientObserver() = default;
  virtual void OnPipeConnected(int result) = 0;
  virtual void OnPipeClosed(int reason) = 0;
  // `payload` is valid during the call only.
  virtual void OnFrame(const uint8_t* payload, uint32_t length) = 0;
  virtual void OnFrameSent(int status) = 0;
};

class IpcServerObserver {
 public:
  virtual ~IpcServerObserver() = default;
  virtual void OnClientAccepted(void* client, int result) = 0;
  virtual void OnClientClosed(void* client, int reason) = 0;
  virtual void OnClientFrame(void* client, const uint8_t* payload, uint32_t length) = 0;
  virtual void OnClientFrameSent(void* client, int result) = 0;
};

// Operations that touch the pipe run on the node's looper; called from another thread they
// wait for it there. `Write` copies the bytes and returns at once.
class IpcClientNode {
 public:
  virtual ~IpcClientNode() = default;
  virtual int Init() = 0;
  virtual int UnInit() = 0;
  virtual int Connect(const std::string& pipe_name) = 0;
  virtual int DisConnect() = 0;
  virtual int Read() = 0;
  virtual int Write(const uint8_t* bytes, int length) = 0;
  virtual void SetObserver(IpcClientObserver* observer) = 0;
  virtual int GetState() = 0;
};

class IpcServerNode {
 public:
  virtual ~IpcServerNode() = default;
  virtual int Init() = 0;
  virtual int UnInit() = 0;
  virtual int Bind(const std::string& pipe_name) = 0;
  virtual int Listen() = 0;
  virtual int UnListen() = 0;
  virtual int Close(void* client) = 0;
  virtual int Read(void* client) = 0;
  virtual int Write(void* client, const uint8_t* bytes, int length) = 0;
  virtual void SetObserver(IpcServerObserver* observer) = 0;
  virtual int GetState(void* client) = 0;
};

std::shared_ptr<IpcClientNode> NewIpcClientNodeService();
std::shared_ptr<IpcServerNode> NewIpcServerNodeService();

}  // namespace lumora::base
