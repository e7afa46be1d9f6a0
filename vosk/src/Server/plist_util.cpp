#include "vosk/src/Server/plist_util.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>

#include "vosk/src/Server/bplist_reader.h"

namespace vosk::plist {

void Deleter::operator()(void* node) const {
  if (node)
    plist_free(static_cast<plist_t>(node));
}

std::optional<Parsed> parse(const std::string& body) {
  if (body.empty() || body.size() > UINT32_MAX)
    return std::nullopt;
  plist_t root = nullptr;
  const bool binary = plist_is_binary(body.data(), static_cast<uint32_t>(body.size())) != 0;
  if (binary)
    root = readBinary(body);
  else if (body.compare(0, 5, "<?xml") == 0 || body.compare(0, 6, "<plist") == 0)
    plist_from_xml(body.data(), static_cast<uint32_t>(body.size()), &root);
  if (!root)
    return std::nullopt;
  return Parsed{Node(root), binary};
}

std::string write(plist_t root, bool binary) {
  char* out = nullptr;
  uint32_t len = 0;
  if (binary)
    plist_to_bin(root, &out, &len);
  else
    plist_to_xml(root, &out, &len);
  std::string s = out ? std::string(out, len) : std::string();
  std::free(out);
  return s;
}

plist_t dictItem(plist_t dict, const char* key) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT)
    return nullptr;
  return plist_dict_get_item(dict, key);
}

plist_t arrayItem(plist_t array, std::uint32_t index) {
  if (!array || plist_get_node_type(array) != PLIST_ARRAY || index >= plist_array_get_size(array))
    return nullptr;
  return plist_array_get_item(array, index);
}

std::optional<std::uint64_t> uintValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_UINT)
    return std::nullopt;
  uint64_t v = 0;
  plist_get_uint_val(node, &v);
  return v;
}

std::optional<std::string> dataOrStringValue(plist_t node) {
  if (!node)
    return std::nullopt;
  uint64_t len = 0;
  if (plist_get_node_type(node) == PLIST_DATA) {
    const char* p = plist_get_data_ptr(node, &len);
    return std::string(p ? p : "", p ? len : 0);
  }
  if (plist_get_node_type(node) == PLIST_STRING) {
    const char* p = plist_get_string_ptr(node, &len);
    return std::string(p ? p : "", p ? len : 0);
  }
  return std::nullopt;
}

namespace {

bool redacted(const char* key, const char* keys) {
  const std::size_t n = std::strlen(key);
  for (const char* p = keys; *p;) {
    const char* comma = std::strchr(p, ',');
    const std::size_t len = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
    if (len == n && std::strncmp(p, key, n) == 0)
      return true;
    if (!comma)
      break;
    p = comma + 1;
  }
  return false;
}

void describeNode(plist_t node, const char* redactKeys, int depth, std::string& out) {
  if (depth > 16) {
    out += "...";
    return;
  }
  uint64_t len = 0;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      out += "{";
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      bool first = true;
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        if (!val) {
          std::free(key);
          break;
        }
        out += first ? "" : ", ";
        first = false;
        out += key ? key : "";
        out += ": ";
        if (key && redacted(key, redactKeys)) {
          auto v = dataOrStringValue(val);
          out += "<" + std::to_string(v ? v->size() : 0) + " bytes>";
        } else {
          describeNode(val, redactKeys, depth + 1, out);
        }
        std::free(key);
      }
      std::free(it);
      out += "}";
      break;
    }
    case PLIST_ARRAY: {
      out += "[";
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        out += i ? ", " : "";
        describeNode(plist_array_get_item(node, i), redactKeys, depth + 1, out);
      }
      out += "]";
      break;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      out += std::to_string(v);
      break;
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      out += std::to_string(v);
      break;
    }
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      out += v ? "true" : "false";
      break;
    }
    case PLIST_STRING: {
      const char* p = plist_get_string_ptr(node, &len);
      out += "\"" + std::string(p ? p : "", p ? len : 0) + "\"";
      break;
    }
    case PLIST_DATA:
      plist_get_data_ptr(node, &len);
      out += "<data " + std::to_string(len) + " bytes>";
      break;
    default:
      out += "<value>";
      break;
  }
}

}  // namespace

std::string describe(plist_t root, const char* redactKeys) {
  std::string out;
  if (root)
    describeNode(root, redactKeys, 0, out);
  return out;
}

}  // namespace vosk::plist
