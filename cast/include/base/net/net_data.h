// The network layer's growable byte buffer (C-allocator memory, one owner at a time).
#pragma once

#include <cstddef>
#include <memory>

namespace lumora::base {

class NetData {
 public:
  explicit NetData(size_t size);
  NetData(const unsigned char* bytes, size_t length);
  virtual ~NetData();
  NetData(const NetData&) = delete;
  NetData& operator=(const NetData&) = delete;

  // Grows the block to the next multiple of 1024 above `size` when it does not fit (new bytes
  // zero); never shrinks the block. 0 frees it.
  void Resize(size_t size);
  void Copy(const unsigned char* bytes, size_t length);
  void Copy(const NetData* other);
  void Append(const unsigned char* bytes, size_t length);
  // Adopts a block from malloc; frees the current one.
  void Attatch(unsigned char* bytes, size_t length);
  // Hands the block (to be released with free) to the caller; the buffer is empty afterwards.
  unsigned char* Detatch();
  void Free();

  size_t GetSize() const { return size_; }
  size_t GetAllocatedSize() const { return allocated_; }
  unsigned char* GetData() const { return data_; }

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t allocated_ = 0;
};

std::unique_ptr<NetData> CreateNetData(size_t size);
std::unique_ptr<NetData> CreateNetData(const unsigned char* bytes, size_t length);

}  // namespace lumora::base
