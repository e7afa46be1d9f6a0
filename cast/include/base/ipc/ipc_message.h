// The message of the local pipe IPC: a 16-byte little-endian header (body length, sequence,
// type, flags) and a body of items written and read with a little stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora::base::ipc {

// Bodies above this end the connection instead of being buffered.
constexpr uint32_t kMaxIPCBodyLength = 1000000;
constexpr uint32_t kIPCHeaderSize = 16;

class IPCDataStream {
 public:
  virtual ~IPCDataStream() = default;
  virtual void WriteBytes(const void* bytes, size_t length) = 0;
  virtual void WriteByte(uint8_t value) = 0;
  virtual void WriteInt32(int32_t value) = 0;
  virtual void WriteUInt32(uint32_t value) = 0;
  virtual void WriteString(const std::string& text) = 0;
  virtual std::string ReadBytes(size_t length) = 0;
  virtual uint8_t ReadByte() = 0;
  virtual int32_t ReadInt32() = 0;
  virtual uint32_t ReadUInt32() = 0;
  virtual std::string ReadString() = 0;
  virtual std::unique_ptr<std::vector<uint8_t>> Serial() = 0;
  virtual bool Parse(const void* bytes, size_t length) = 0;
};

std::shared_ptr<IPCDataStream> CreateIPCDataStream();

class IPCMessage {
 public:
  struct Request {
    bool is_reply = false;
    uint32_t message_type = 0;
    uint32_t message_seq = 0;  // 0: the next number of the process-wide counter
  };

  virtual ~IPCMessage() = default;
  virtual std::unique_ptr<std::vector<uint8_t>> Encode() = 0;
  virtual uint32_t message_type() = 0;
  virtual uint32_t message_seq() = 0;
  virtual bool is_reply() = 0;
  virtual bool is_request() = 0;
  virtual void WriteBytes(const void* bytes, size_t length) = 0;
  virtual void WriteByte(uint8_t value) = 0;
  virtual void WriteUInt32(uint32_t value) = 0;
  virtual void WriteString(const std::string& text) = 0;
  virtual std::string ReadBytes(size_t length) = 0;
  virtual uint8_t ReadByte() = 0;
  virtual uint32_t ReadUInt32() = 0;
  virtual std::string ReadString() = 0;
};

std::shared_ptr<IPCMessage> CreateIPCMessage(std::unique_ptr<IPCMessage::Request> request);

class IPCMessageImpl : public IPCMessage, public std::enable_shared_from_this<IPCMessageImpl> {
 public:
  explicit IPCMessageImpl(const IPCMessage::Request& request);
  // One whole frame.
  IPCMessageImpl(const uint8_t* frame, size_t length);

  // Takes one whole frame off the front of `buffer`; empty while it is incomplete. Sets
  // `too_long` (and returns empty) when the header announces more than kMaxIPCBodyLength.
  static std::shared_ptr<IPCMessage> Decode(std::string& buffer, bool* too_long = nullptr);

  void set_reply() { flags_ |= 2; }

  std::unique_ptr<std::vector<uint8_t>> Encode() override;
  uint32_t message_type() override { return type_; }
  uint32_t message_seq() override { return seq_; }
  bool is_reply() override { return flags_ & 2; }
  bool is_request() override { return flags_ & 1; }
  void WriteBytes(const void* bytes, size_t length) override;
  void WriteByte(uint8_t value) override;
  void WriteUInt32(uint32_t value) override;
  void WriteString(const std::string& text) override;
  std::string ReadBytes(size_t length) override;
  uint8_t ReadByte() override;
  uint32_t ReadUInt32() override;
  std::string ReadString() override;

 private:
  uint32_t body_len_ = 0;
  uint32_t seq_ = 0;
  uint32_t type_ = 0;
  uint32_t flags_ = 0;
  std::shared_ptr<IPCDataStream> stream_;
};

}  // namespace lumora::base::ipc
