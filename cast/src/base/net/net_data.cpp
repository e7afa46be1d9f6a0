#include "base/net/net_data.h"

#include <cstdlib>
#include <cstring>

namespace lumora::base {
namespace {

// Strictly greater than n, so an allocated block always has room past the valid bytes.
size_t BlockFor(size_t n) {
  return (n + 1024) & ~static_cast<size_t>(1023);
}

}  // namespace

NetData::NetData(size_t size) {
  Resize(size);
}

NetData::NetData(const unsigned char* bytes, size_t length) {
  if (length == 0 || bytes == nullptr) {
    Resize(length);
    return;
  }
  // The copied bytes are overwritten at once: only the room past them is
  // cleared, which saves a pass over every large buffer that is sent.
  const size_t block = BlockFor(length);
  data_ = static_cast<unsigned char*>(std::malloc(block));
  std::memcpy(data_, bytes, length);
  std::memset(data_ + length, 0, block - length);
  allocated_ = block;
  size_ = length;
}

NetData::~NetData() {
  std::free(data_);
}

void NetData::Resize(size_t n) {
  if (n == 0) {
    Free();
    return;
  }
  if (data_ && n <= allocated_) {
    size_ = n;
    return;
  }
  size_t block = BlockFor(n);
  auto* fresh = static_cast<unsigned char*>(std::calloc(block, 1));
  if (data_) {
    std::memcpy(fresh, data_, size_);
    std::free(data_);
  }
  data_ = fresh;
  allocated_ = block;
  size_ = n;
}

void NetData::Copy(const unsigned char* bytes, size_t length) {
  Resize(length);
  if (length && bytes)
    std::memmove(data_, bytes, length);
}

void NetData::Copy(const NetData* other) {
  if (other == this)
    return;
  if (!other) {
    Free();
    return;
  }
  Copy(other->GetData(), other->GetSize());
}

void NetData::Append(const unsigned char* bytes, size_t length) {
  if (length == 0)
    return;
  // Bytes from this buffer itself would move with a reallocation.
  if (data_ && bytes >= data_ && bytes < data_ + allocated_) {
    size_t offset = static_cast<size_t>(bytes - data_);
    size_t old = size_;
    Resize(size_ + length);
    std::memmove(data_ + old, data_ + offset, length);
    return;
  }
  size_t old = size_;
  Resize(size_ + length);
  std::memcpy(data_ + old, bytes, length);
}

void NetData::Attatch(unsigned char* bytes, size_t length) {
  if (bytes == data_) {
    size_ = allocated_ = bytes ? length : 0;
    return;
  }
  std::free(data_);
  if (bytes && length == 0) {  // an empty buffer holds no block
    std::free(bytes);
    bytes = nullptr;
  }
  data_ = bytes;
  size_ = allocated_ = bytes ? length : 0;
}

unsigned char* NetData::Detatch() {
  unsigned char* block = data_;
  data_ = nullptr;
  size_ = allocated_ = 0;
  return block;
}

void NetData::Free() {
  std::free(data_);
  data_ = nullptr;
  size_ = allocated_ = 0;
}

std::unique_ptr<NetData> CreateNetData(size_t size) {
  return std::make_unique<NetData>(size);
}

std::unique_ptr<NetData> CreateNetData(const unsigned char* bytes, size_t length) {
  return std::make_unique<NetData>(bytes, length);
}

}  // namespace lumora::base
