// URIs: parsing (strict ASCII), canonical text, building, percent-encoding and decoding.
// Nothing here throws or logs; parsing reports failure as a false result.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lumora::base {

struct UriComponents {
  std::string scheme;  // without ':'
  std::string host;    // an IPv6 literal keeps its brackets
  std::string user_info;
  std::string path = "/";
  std::string query;     // without '?'
  std::string fragment;  // without '#'
  int port = -1;         // <= 0: no port

  // The URI text; lower-cases scheme and host and normalises the path in place.
  std::string Join();
};

// Ranges of the parsed text (null when absent) and the port (0 when absent).
struct inner_parse_out {
  const char* scheme_begin = nullptr;
  const char* scheme_end = nullptr;
  const char* user_info_begin = nullptr;
  const char* user_info_end = nullptr;
  const char* host_begin = nullptr;
  const char* host_end = nullptr;
  const char* path_begin = nullptr;
  const char* path_end = nullptr;
  const char* query_begin = nullptr;
  const char* query_end = nullptr;
  const char* fragment_begin = nullptr;
  const char* fragment_end = nullptr;
  int port = 0;

  bool ParseFrom(const char* text);
  void write_to(UriComponents& out) const;
};

class Uri {
 public:
  struct Components {
    enum Component { kUserInfo = 0, kHost = 1, kPath = 2, kQuery = 3, kFragment = 4, kUri = 5 };
  };

  Uri();
  explicit Uri(const UriComponents& components);

  bool ParseUri(const char* text);
  bool ParseUri(const std::string& text);
  // Compares the decoded user info, host, port, path, query and fragment; not the scheme.
  bool operator==(const Uri& other) const;
  bool IsEmpty() const;
  Uri Authority() const;
  Uri Resource() const;

  const std::string& ToString() const { return text_; }
  const UriComponents& GetComponents() const { return components_; }

  static std::string EncodeDataString(const std::string& text);
  static std::string EncodeQueryImpl(const std::string& text);
  static std::string EncodeUri(const std::string& text, Components::Component component);
  static std::string Decode(const std::string& text);
  static bool Validate(const std::string& text);
  static std::map<std::string, std::string> ParseQueryToMap(const std::string& query);

 private:
  std::string text_ = "/";
  UriComponents components_;
};

class UriBuilder {
 public:
  UriBuilder& SetScheme(const std::string& scheme);
  UriBuilder& SetPort(int port);
  UriBuilder& SetHost(const std::string& host, bool encode);
  UriBuilder& SetUserInfo(const std::string& user_info, bool encode);
  UriBuilder& SetPath(const std::string& path, bool encode);
  UriBuilder& SetQuery(const std::string& query, bool encode);
  UriBuilder& SetFragment(const std::string& fragment, bool encode);
  // Joins with exactly one '/'.
  UriBuilder& AppendPath(const std::string& segment, bool encode);
  // Joins with exactly one '&'.
  UriBuilder& AppendQuery(const std::string& item, bool encode);
  UriBuilder& AppendQueryEncodeImpl(const std::string& key, const std::string& value);
  UriBuilder& AppendQueryNoEncodeImpl(const std::string& key, const std::string& value);
  UriBuilder& Append(const Uri& other);

  std::string ToString() const;
  Uri ToUri() const;
  bool IsValid();
  const UriComponents& GetComponents() const { return components_; }

 private:
  UriComponents components_;
};

uint16_t ntoh16(uint16_t value);
uint16_t hton16(uint16_t value);

}  // namespace lumora::base
