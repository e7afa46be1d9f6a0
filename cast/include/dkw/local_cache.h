// One JSON document kept between runs in a table of the key-value store, beside a check value
// that keeps a damaged or edited document from loading.
#pragma once

#include <string>

namespace Json {
class Value;
}

namespace lumora::platform_helper {

class ILocalCacheUtil {
 public:
  virtual ~ILocalCacheUtil() = default;
  // False (and an error line) when a row is missing or empty, the check value does not
  // match, or the text does not parse; the document is then left as it was.
  virtual bool LoadCache() = 0;
  // The document's member, created as null when absent (a null document becomes an object).
  virtual Json::Value& Get(const std::string& key) = 0;
  virtual bool IsMember(const std::string& key) = 0;
  // Writes the document and its check value; always true.
  virtual bool FlushToLocalCache() = 0;
  // Empties the table; the document in memory stays.
  virtual bool Truncate() = 0;
};

}  // namespace lumora::platform_helper
