#include "packet/uni_packet.h"

#include <stdexcept>

namespace analyticsquil {

void RequestPacket::writeTo(VorbWriter& os) const {
  os.write(version, 1);
  os.write(packetType, 2);
  os.write(messageType, 3);
  os.write(requestId, 4);
  os.write(servantName, 5);
  os.write(funcName, 6);
  os.write(buffer, 7);
  os.write(timeout, 8);
  os.write(context, 9);
  os.write(status, 10);
}

void RequestPacket::readFrom(VorbReader& is) {
  is.read(version, 1, true);
  is.read(packetType, 2, false);
  is.read(messageType, 3, false);
  is.read(requestId, 4, true);
  is.read(servantName, 5, true);
  is.read(funcName, 6, true);
  is.read(buffer, 7, true);
  is.read(timeout, 8, false);
  is.read(context, 9, false);
  is.read(status, 10, false);
}

}  // namespace analyticsquil

namespace analyticspex {

const char* const STATUS_RESULT_CODE = "STATUS_RESULT_CODE";
const char* const STATUS_RESULT_DESC = "STATUS_RESULT_DESC";

void UniAttribute::put(const std::string& name, const analyticsquil::VorbStructBase& record) {
  os_.reset();
  os_.write(record, 0);
  data[name][record.className()] = os_.getByteBuffer();
}

void UniAttribute::get(const std::string& name, analyticsquil::VorbStructBase& record) {
  const std::string type = record.className();
  auto it = data.find(name);
  if (it == data.end())
    throw std::runtime_error("UniAttribute not found key:" + name + ",type:" + type);
  auto& inner = it->second;
  auto found = inner.find(type);
  if (found == inner.end() && !inner.empty() && inner.begin()->first.find('?') != std::string::npos)
    found = inner.begin();
  if (found == inner.end()) {
    std::string msg = "UniAttribute type match fail,key:" + name + ",type:" + type + ",";
    if (!inner.empty())
      msg += "may be:" + inner.begin()->first;
    throw std::runtime_error(msg);
  }
  is_.setBuffer(found->second);
  is_.read(record, 0, true);
}

void UniPacket::doEncode(analyticsquil::VorbWriter& os) {
  if (servantName.empty())
    throw std::runtime_error("ServantName must not be empty");
  if (funcName.empty())
    throw std::runtime_error("FuncName must not be empty");
  os.reset();
  os.write(data, 0);
  buffer = os.getByteBuffer();
  os.reset();
  writeTo(os);
}

void UniPacket::encode(std::string& out) {
  os_.reset();
  doEncode(os_);
  uint32_t total = static_cast<uint32_t>(os_.getLength() + 4);
  std::string result;
  result.reserve(total);
  for (int shift = 24; shift >= 0; shift -= 8)
    result.push_back(static_cast<char>(total >> shift));
  result.append(os_.getBuffer(), os_.getLength());
  out = std::move(result);
}

void UniPacket::decode(const char* bytes, size_t length) {
  if (length < 4)
    throw std::runtime_error("packet length too short");
  // The length prefix is not compared with anything: the fields after it are read as they are.
  is_.setBuffer(bytes + 4, length - 4);
  readFrom(is_);
  is_.setBuffer(buffer);
  data.clear();
  is_.read(data, 0, true);
}

}  // namespace analyticspex
