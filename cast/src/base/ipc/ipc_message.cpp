#include "base/ipc/ipc_message.h"

#include <atomic>
#include <cstring>

#include "base/log/log_writer.h"

namespace lumora::base::ipc {

namespace {

std::atomic<uint32_t> s_message_seq{1};

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class IPCDataStreamImpl : public IPCDataStream {
 public:
  void WriteBytes(const void* bytes, size_t length) override {
    auto* p = static_cast<const uint8_t*>(bytes);
    if (length)
      data_.insert(data_.end(), p, p + length);
  }
  void WriteByte(uint8_t value) override { data_.push_back(value); }
  void WriteInt32(int32_t value) override { PutU32(data_, static_cast<uint32_t>(value)); }
  void WriteUInt32(uint32_t value) override { PutU32(data_, value); }
  void WriteString(const std::string& text) override {
    WriteUInt32(static_cast<uint32_t>(text.size()));
    WriteBytes(text.data(), text.size());
  }
  std::string ReadBytes(size_t length) override {
    if (length == 0)
      return {};
    if (data_.size() - pos_ < length) {
      DKW_LOG_W << "size is not enough:" << data_.size() << " pointer:" << pos_
                << " len:" << length;
      return {};
    }
    std::string out(reinterpret_cast<const char*>(data_.data() + pos_), length);
    pos_ += length;
    return out;
  }
  uint8_t ReadByte() override {
    if (!Enough(1))
      return 0;
    return data_[pos_++];
  }
  int32_t ReadInt32() override { return static_cast<int32_t>(ReadUInt32()); }
  uint32_t ReadUInt32() override {
    if (!Enough(4))
      return 0;
    uint32_t v = GetU32(data_.data() + pos_);
    pos_ += 4;
    return v;
  }
  std::string ReadString() override { return ReadBytes(ReadUInt32()); }
  std::unique_ptr<std::vector<uint8_t>> Serial() override {
    return std::make_unique<std::vector<uint8_t>>(data_);
  }
  bool Parse(const void* bytes, size_t length) override {
    pos_ = 0;
    data_.clear();
    WriteBytes(bytes, length);
    return true;
  }

 private:
  bool Enough(size_t n) {
    if (data_.size() - pos_ >= n)
      return true;
    DKW_LOG_W << "size is not enough:" << data_.size() << " pointer:" << pos_;
    return false;
  }
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace

std::shared_ptr<IPCDataStream> CreateIPCDataStream() {
  return std::make_shared<IPCDataStreamImpl>();
}

std::shared_ptr<IPCMessage> CreateIPCMessage(std::unique_ptr<IPCMessage::Request> request) {
  IPCMessage::Request r = request ? *request : IPCMessage::Request{};
  return std::make_shared<IPCMessageImpl>(r);
}

IPCMessageImpl::IPCMessageImpl(const IPCMessage::Request& request)
    : seq_(request.message_seq ? request.message_seq : s_message_seq.fetch_add(1)),
      type_(request.message_type),
      flags_(request.is_reply ? 2 : 1),
      stream_(CreateIPCDataStream()) {}

IPCMessageImpl::IPCMessageImpl(const uint8_t* frame, size_t length)
    : stream_(CreateIPCDataStream()) {
  if (length < kIPCHeaderSize)
    return;
  body_len_ = GetU32(frame);
  seq_ = GetU32(frame + 4);
  type_ = GetU32(frame + 8);
  flags_ = GetU32(frame + 12);
  stream_->Parse(frame + kIPCHeaderSize, length - kIPCHeaderSize);
}

std::shared_ptr<IPCMessage> IPCMessageImpl::Decode(std::string& buffer, bool* too_long) {
  if (too_long)
    *too_long = false;
  if (buffer.size() < kIPCHeaderSize)
    return nullptr;
  auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
  uint32_t body = GetU32(bytes);
  if (body > kMaxIPCBodyLength) {
    DKW_LOG_W << "body_len:" << body;
    if (too_long)
      *too_long = true;
    return nullptr;
  }
  size_t total = kIPCHeaderSize + size_t{body};
  if (buffer.size() < total)
    return nullptr;
  auto message = std::make_shared<IPCMessageImpl>(bytes, total);
  buffer.erase(0, total);
  return message;
}

std::unique_ptr<std::vector<uint8_t>> IPCMessageImpl::Encode() {
  auto body = stream_->Serial();
  body_len_ = static_cast<uint32_t>(body->size());
  auto out = std::make_unique<std::vector<uint8_t>>();
  out->reserve(kIPCHeaderSize + body->size());
  PutU32(*out, body_len_);
  PutU32(*out, seq_);
  PutU32(*out, type_);
  PutU32(*out, flags_);
  out->insert(out->end(), body->begin(), body->end());
  return out;
}

void IPCMessageImpl::WriteBytes(const void* bytes, size_t length) {
  stream_->WriteBytes(bytes, length);
}
void IPCMessageImpl::WriteByte(uint8_t value) {
  stream_->WriteByte(value);
}
void IPCMessageImpl::WriteUInt32(uint32_t value) {
  stream_->WriteUInt32(value);
}
void IPCMessageImpl::WriteString(const std::string& text) {
  stream_->WriteString(text);
}
std::string IPCMessageImpl::ReadBytes(size_t length) {
  return stream_->ReadBytes(length);
}
uint8_t IPCMessageImpl::ReadByte() {
  return stream_->ReadByte();
}
uint32_t IPCMessageImpl::ReadUInt32() {
  return stream_->ReadUInt32();
}
std::string IPCMessageImpl::ReadString() {
  return stream_->ReadString();
}

}  // namespace lumora::base::ipc
