// Feeds arbitrary bytes to the codec reader: as the biggest record the module reads, and as a
// stream of fields to skip. Only the codec's own error may come out; each round trip of what
// was read must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/vorb_stream.h"
#include "records/hzq_exp_obj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  analyticsquil::VorbReader r;
  r.setBuffer(bytes, size);
  hzq::ExceptionUpload e;
  bool read = false;
  try {
    r.read(e, 0, false);
    read = true;
  } catch (const analyticsquil::VorbDecodeException&) {
  }
  if (read) {
    std::vector<char> again = analyticsquil::encodeStruct(e);
    analyticsquil::VorbReader r2;
    r2.setBuffer(again);
    hzq::ExceptionUpload e2;
    r2.read(e2, 0, true);
    if (analyticsquil::encodeStruct(e2) != again)
      std::abort();
  }
  r.setBuffer(bytes, size);
  try {
    while (r.remaining())
      r.skipField();
  } catch (const analyticsquil::VorbDecodeException&) {
  }
  return 0;
}
