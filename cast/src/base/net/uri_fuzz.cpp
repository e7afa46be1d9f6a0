// Feeds arbitrary text to the URI parser, the query splitters and the percent coders. Beyond
// memory errors it checks that decoding undoes every encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/net/uri.h"
#include "base/util/base_util.h"

using lumora::base::Uri;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Uri uri;
  if (uri.ParseUri(text)) {
    (void)uri.Authority();
    (void)uri.Resource();
    // The canonical text of a parsed URI reads back to the same components.
    Uri again;
    if (!again.ParseUri(uri.ToString()))
      std::abort();
    const auto& a = uri.GetComponents();
    const auto& b = again.GetComponents();
    if (a.scheme != b.scheme || a.user_info != b.user_info || a.host != b.host ||
        a.port != b.port || a.path != b.path || a.query != b.query || a.fragment != b.fragment ||
        again.ToString() != uri.ToString())
      std::abort();
  }
  (void)Uri::ParseQueryToMap(text);
  (void)lumora::base::ParseQueryStr(text);
  std::string decoded;
  lumora::base::Base64Decode(text, decoded);

  if (Uri::Decode(Uri::EncodeDataString(text)) != text ||
      Uri::Decode(Uri::EncodeQueryImpl(text)) != text)
    std::abort();
  for (auto c : {Uri::Components::kUserInfo, Uri::Components::kPath, Uri::Components::kQuery,
                 Uri::Components::kFragment, Uri::Components::kUri})
    if (Uri::Decode(Uri::EncodeUri(text, c)) != text)
      std::abort();
  return 0;
}
