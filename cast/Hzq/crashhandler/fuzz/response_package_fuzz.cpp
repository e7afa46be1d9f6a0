// Arbitrary bytes as a reply body: the whole response path, strategy included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "model/hzq_model_base.h"
#include "model/hzq_protocol_data_register.h"
#include "upload/hzq_request_package.h"

namespace {

HzqModelBase* scratchModel() {
  static HzqModelBase* model = [] {
    std::string tmpl = "/tmp/hzq-fuzz-XXXXXX";
    char* dir = mkdtemp(tmpl.data());
    HzqProtocolDataRegister::sharedInstance()->registResponseObjectType<HzqLocalStrategy>(510);
    return new HzqModelBase(std::string(dir ? dir : "/tmp") + "/");
  }();
  return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HzqReqDataPackage d;
  d.model = scratchModel();
  std::vector<char> reply(reinterpret_cast<const char*>(data),
                          reinterpret_cast<const char*>(data) + size);
  HzqError err;
  auto r = d.createRspData(&reply, &err);
  if (!r && err.code == 0 && size >= 4)
    std::abort();  // a reply that gives nothing must say why
  return 0;
}
