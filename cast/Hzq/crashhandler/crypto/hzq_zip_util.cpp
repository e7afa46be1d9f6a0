#include "crypto/hzq_zip_util.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>

#include "util/hzq_log.h"

namespace {

std::optional<std::vector<char>> refuseLarge(size_t limit, bool* tooLarge) {
  hzq::logError("unzip stopped: the data inflates beyond %zu bytes", limit);
  if (tooLarge)
    *tooLarge = true;
  return std::nullopt;
}

}  // namespace

HzqZip* HzqZipUtil::getHzqZipUtil(int kind) {
  if (kind != kGzip) {
    hzq::logError("unsupported zip type");
    return nullptr;
  }
  static GZipHzqZipUtil worker;  // made once, thread-safe
  return &worker;
}

std::optional<std::vector<char>> GZipHzqZipUtil::zip(const std::vector<char>& data) {
  if (data.empty())
    return data;
  z_stream strm{};
  if (deflateInit2(&strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  const uint32_t inLen = static_cast<uint32_t>(data.size());
  // A one-byte input has no half: grow by at least one byte so the loop always advances.
  const size_t step = inLen / 2 > 0 ? inLen / 2 : 1;
  std::vector<char> out(step);
  strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  strm.avail_in = inLen;
  int ret = Z_OK;
  do {
    if (strm.total_out >= out.size())
      out.resize(out.size() + step);
    strm.next_out = reinterpret_cast<Bytef*>(out.data() + strm.total_out);
    strm.avail_out = static_cast<uInt>(out.size() - strm.total_out);
    ret = deflate(&strm, Z_FINISH);
  } while (ret == Z_OK && strm.avail_out == 0);
  if (ret != Z_STREAM_END) {
    deflateEnd(&strm);
    return std::nullopt;
  }
  size_t produced = strm.total_out;
  if (deflateEnd(&strm) != Z_OK)
    return std::nullopt;
  out.resize(produced);
  return out;
}

std::optional<std::vector<char>> GZipHzqZipUtil::unzip(const std::vector<char>& data,
                                                       size_t limit,
                                                       bool* tooLarge) {
  if (tooLarge)
    *tooLarge = false;
  if (data.empty())
    return data;
  const uint32_t inLen = static_cast<uint32_t>(data.size());
  const size_t step = inLen / 2 > 0 ? inLen / 2 : 1;
  // One byte past the limit is room enough to see that the stream goes beyond it.
  const size_t room = limit == SIZE_MAX ? limit : limit + 1;
  std::vector<char> out(std::min(static_cast<size_t>(inLen) + inLen / 2, room));
  z_stream strm{};
  strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  strm.avail_in = inLen;
  if (inflateInit2(&strm, 47) != Z_OK)
    return std::nullopt;
  for (;;) {
    if (strm.total_out >= out.size()) {
      if (out.size() >= room) {
        inflateEnd(&strm);
        return refuseLarge(limit, tooLarge);
      }
      out.resize(std::min(out.size() + std::max(step, out.size() / 2), room));
    }
    strm.next_out = reinterpret_cast<Bytef*>(out.data() + strm.total_out);
    strm.avail_out = static_cast<uInt>(out.size() - strm.total_out);
    int ret = inflate(&strm, Z_NO_FLUSH);
    if (ret == Z_STREAM_END)
      break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      inflateEnd(&strm);
      return std::nullopt;
    }
    // A full buffer may hide pending output: grow and go on. Otherwise the input ran out
    // before the end of the stream, and what was decoded so far is the result.
    if (strm.avail_out != 0)
      break;
  }
  size_t produced = strm.total_out;
  if (inflateEnd(&strm) != Z_OK)
    return std::nullopt;
  if (produced > limit)
    return refuseLarge(limit, tooLarge);
  out.resize(produced);
  return out;
}
