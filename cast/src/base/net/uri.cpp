#include "base/net/uri.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace lumora::base {
namespace {

bool IsAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool IsUnreserved(unsigned char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(unsigned char c) {
  return c != 0 && std::strchr("!$&'()*+,;=", c) != nullptr;
}
bool IsPathChar(unsigned char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == '%' || c == ':' || c == '@' || c == '/';
}
bool IsAuthorityChar(unsigned char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == '%' || c == ':' || c == '@' || c == '[' ||
         c == ']';
}

std::string LowerUriPart(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

template <typename Keep>
std::string Encode(const std::string& text, Keep keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool SubDelimNoPlus(unsigned char c) {
  return c != '+' && IsSubDelim(c);
}

std::string Range(const char* b, const char* e) {
  return b ? std::string(b, e) : std::string();
}

}  // namespace

std::string UriComponents::Join() {
  scheme = LowerUriPart(scheme);
  host = LowerUriPart(host);
  if (!host.empty()) {
    if (path.empty())
      path = "/";
    else if (path[0] != '/')
      path.insert(path.begin(), '/');
  }
  std::string text;
  if (!scheme.empty())
    text += scheme + ":";
  if (host.empty() && path.rfind("//", 0) == 0)
    text += "//";  // an empty authority, or the path's start would read as one
  if (!host.empty()) {
    text += "//";
    if (!user_info.empty())
      text += user_info + "@";
    text += host;
    if (port > 0)
      text += ":" + std::to_string(port);
  }
  text += path;
  if (!query.empty())
    text += "?" + query;
  if (!fragment.empty())
    text += "#" + fragment;
  return text;
}

bool inner_parse_out::ParseFrom(const char* text) {
  *this = inner_parse_out{};
  if (!text)
    return false;
  const char* p = text;

  // Scheme: a ':' before any '/'.
  const char* q = text;
  while (*q && *q != ':' && *q != '/')
    ++q;
  if (*q == ':') {
    if (q == text || !IsAlpha(static_cast<unsigned char>(*text)))
      return false;
    for (const char* c = text + 1; c < q; ++c) {
      unsigned char u = static_cast<unsigned char>(*c);
      if (!IsAlpha(u) && !IsDigit(u) && u != '+' && u != '-' && u != '.')
        return false;
    }
    scheme_begin = text;
    scheme_end = q;
    p = q + 1;
  }

  if (p[0] == '/' && p[1] == '/') {
    const char* a = p + 2;
    const char* e = a;
    while (*e && *e != '#' && *e != '/' && *e != '?') {
      if (!IsAuthorityChar(static_cast<unsigned char>(*e)))
        return false;
      ++e;
    }
    if (e > a) {
      const char* hend = e;
      const char* d = e;
      while (d > a && IsDigit(static_cast<unsigned char>(d[-1])))
        --d;
      if (d > a && d[-1] == ':') {
        hend = d - 1;
        if (d < e) {
          errno = 0;
          long v = std::strtol(d, nullptr, 10);
          if (errno == ERANGE || v > 65535)
            return false;  // no TCP port
          port = static_cast<int>(v);
        }
      }
      const char* h = a;
      const char* u = a;
      while (u < hend) {
        unsigned char c = static_cast<unsigned char>(*u);
        if (!(IsUnreserved(c) || IsSubDelim(c) || c == '%' || c == ':'))
          break;
        ++u;
      }
      if (u < hend && *u == '@') {
        user_info_begin = a;
        user_info_end = u;
        h = u + 1;
      }
      // A host that ends in ":" and digits would read back as host and port;
      // a port or user info needs a host to be written back at all.
      const char* last_colon = nullptr;
      for (const char* c = h; c < hend; ++c)
        if (*c == ':')
          last_colon = c;
      if (last_colon) {
        const char* c = last_colon + 1;
        while (c < hend && IsDigit(static_cast<unsigned char>(*c)))
          ++c;
        if (c == hend)
          return false;
      }
      if (h == hend && (port > 0 || user_info_begin))
        return false;
      for (const char* c = h; c < hend; ++c)
        if (*c == '@')
          return false;  // only the first "@" ends the user info; a host has none
      host_begin = h;
      host_end = hend;
    }
    p = e;
  }

  if (IsPathChar(static_cast<unsigned char>(*p))) {
    path_begin = p;
    while (*p && *p != '#' && *p != '?') {
      if (!IsPathChar(static_cast<unsigned char>(*p)))
        return false;
      ++p;
    }
    path_end = p;
  }
  if (*p == '?') {
    query_begin = ++p;
    while (*p && *p != '#') {
      if (!IsPathChar(static_cast<unsigned char>(*p)) && *p != '?')
        return false;
      ++p;
    }
    query_end = p;
  }
  if (*p == '#') {
    fragment_begin = ++p;
    while (*p) {
      if (!IsPathChar(static_cast<unsigned char>(*p)) && *p != '?')
        return false;
      ++p;
    }
    fragment_end = p;
  }
  return true;
}

void inner_parse_out::write_to(UriComponents& out) const {
  out.scheme = LowerUriPart(Range(scheme_begin, scheme_end));
  out.host = LowerUriPart(Range(host_begin, host_end));
  out.user_info = Range(user_info_begin, user_info_end);
  out.port = port;
  out.path = path_begin ? std::string(path_begin, path_end) : std::string("/");
  out.query = Range(query_begin, query_end);
  out.fragment = Range(fragment_begin, fragment_end);
}

Uri::Uri() = default;

Uri::Uri(const UriComponents& components) : components_(components) {
  text_ = components_.Join();
}

bool Uri::ParseUri(const char* text) {
  inner_parse_out parsed;
  if (!parsed.ParseFrom(text))
    return false;
  UriComponents c;
  parsed.write_to(c);
  components_ = c;
  text_ = components_.Join();
  return true;
}

bool Uri::ParseUri(const std::string& text) {
  return ParseUri(text.c_str());
}

bool Uri::IsEmpty() const {
  return text_.empty() || text_ == "/";
}

bool Uri::operator==(const Uri& o) const {
  if (IsEmpty() || o.IsEmpty())
    return IsEmpty() && o.IsEmpty();
  const UriComponents& a = components_;
  const UriComponents& b = o.components_;
  return Decode(a.user_info) == Decode(b.user_info) && Decode(a.host) == Decode(b.host) &&
         a.port == b.port && Decode(a.path) == Decode(b.path) &&
         Decode(a.query) == Decode(b.query) && Decode(a.fragment) == Decode(b.fragment);
}

Uri Uri::Authority() const {
  UriBuilder b;
  b.SetScheme(components_.scheme)
      .SetHost(components_.host, false)
      .SetPort(components_.port)
      .SetUserInfo(components_.user_info, false);
  return b.ToUri();
}

Uri Uri::Resource() const {
  UriBuilder b;
  b.SetPath(components_.path, false)
      .SetQuery(components_.query, false)
      .SetFragment(components_.fragment, false);
  return b.ToUri();
}

std::string Uri::EncodeDataString(const std::string& text) {
  return Encode(text, [](unsigned char c) { return IsUnreserved(c); });
}

std::string Uri::EncodeQueryImpl(const std::string& text) {
  return Encode(text, [](unsigned char c) {
    return IsUnreserved(c) || (c != 0 && std::strchr("!$'()*,/:?@", c) != nullptr);
  });
}

std::string Uri::EncodeUri(const std::string& text, Components::Component component) {
  switch (component) {
    case Components::kUserInfo:
      return Encode(
          text, [](unsigned char c) { return IsUnreserved(c) || SubDelimNoPlus(c) || c == ':'; });
    case Components::kHost:
      return text;
    case Components::kPath:
      return Encode(text, [](unsigned char c) {
        return IsUnreserved(c) || SubDelimNoPlus(c) || c == ':' || c == '@' || c == '/';
      });
    case Components::kQuery:
    case Components::kFragment:
      return Encode(text, [](unsigned char c) {
        return IsUnreserved(c) || SubDelimNoPlus(c) || c == ':' || c == '@' || c == '/' || c == '?';
      });
    default:
      return Encode(text, [](unsigned char c) {
        return IsUnreserved(c) || IsSubDelim(c) || (c != 0 && std::strchr(":@/?#[]", c) != nullptr);
      });
  }
}

std::string Uri::Decode(const std::string& text) {
  auto digit = [](unsigned char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'A' && c <= 'F')
      return c - 55;
    return c - 87;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size()) {
      int v = digit(static_cast<unsigned char>(text[i + 1])) * 16 +
              digit(static_cast<unsigned char>(text[i + 2]));
      out += static_cast<char>(v & 0xFF);
      i += 2;
    } else if (c < 0x80) {
      out += static_cast<char>(c);  // also a '%' too near the end to carry two digits
    }
  }
  return out;
}

bool Uri::Validate(const std::string& text) {
  inner_parse_out parsed;
  return parsed.ParseFrom(text.c_str());
}

std::map<std::string, std::string> Uri::ParseQueryToMap(const std::string& query) {
  std::map<std::string, std::string> out;
  const size_t npos = std::string::npos;
  size_t start = 0;
  size_t amp = query.find('&');
  size_t eq = query.find('=');
  while (amp != npos && eq != npos && eq > start && eq + 1 < amp) {
    out[query.substr(start, eq - start)] = query.substr(eq + 1, amp - eq - 1);
    start = amp + 1;
    eq = query.find('=', start);
    amp = query.find('&', start);
  }
  if (eq != npos && eq > start && eq + 1 < query.size())
    out[query.substr(start, eq - start)] = query.substr(eq + 1);
  return out;
}

UriBuilder& UriBuilder::SetScheme(const std::string& scheme) {
  components_.scheme = scheme;
  return *this;
}
UriBuilder& UriBuilder::SetPort(int port) {
  components_.port = port;
  return *this;
}
UriBuilder& UriBuilder::SetHost(const std::string& host, bool) {
  components_.host = host;
  return *this;
}
UriBuilder& UriBuilder::SetUserInfo(const std::string& v, bool encode) {
  components_.user_info = encode ? Uri::EncodeUri(v, Uri::Components::kUserInfo) : v;
  return *this;
}
UriBuilder& UriBuilder::SetPath(const std::string& v, bool encode) {
  components_.path = encode ? Uri::EncodeUri(v, Uri::Components::kPath) : v;
  return *this;
}
UriBuilder& UriBuilder::SetQuery(const std::string& v, bool encode) {
  components_.query = encode ? Uri::EncodeUri(v, Uri::Components::kQuery) : v;
  return *this;
}
UriBuilder& UriBuilder::SetFragment(const std::string& v, bool encode) {
  components_.fragment = encode ? Uri::EncodeUri(v, Uri::Components::kFragment) : v;
  return *this;
}

UriBuilder& UriBuilder::AppendPath(const std::string& text, bool encode) {
  if (text.empty() || text == "/")
    return *this;
  std::string seg = encode ? Uri::EncodeUri(text, Uri::Components::kPath) : text;
  std::string& path = components_.path;
  if (path.empty() || path == "/") {
    path = seg[0] == '/' ? seg : "/" + seg;
    return *this;
  }
  bool l = path.back() == '/';
  bool f = seg[0] == '/';
  if (l && f)
    path.pop_back();
  else if (!l && !f)
    path += '/';
  path += seg;
  return *this;
}

UriBuilder& UriBuilder::AppendQuery(const std::string& text, bool encode) {
  if (text.empty())
    return *this;
  std::string item = encode ? Uri::EncodeUri(text, Uri::Components::kQuery) : text;
  std::string& query = components_.query;
  if (query.empty()) {
    query = item;
    return *this;
  }
  bool l = query.back() == '&';
  bool f = item[0] == '&';
  if (l && f)
    query.pop_back();
  else if (!l && !f)
    query += '&';
  query += item;
  return *this;
}

UriBuilder& UriBuilder::AppendQueryEncodeImpl(const std::string& key, const std::string& value) {
  return AppendQuery(Uri::EncodeQueryImpl(key) + "=" + Uri::EncodeQueryImpl(value), false);
}

UriBuilder& UriBuilder::AppendQueryNoEncodeImpl(const std::string& key, const std::string& value) {
  return AppendQuery(key + "=" + value, false);
}

UriBuilder& UriBuilder::Append(const Uri& other) {
  const UriComponents& o = other.GetComponents();
  AppendPath(o.path, false);
  AppendQuery(o.query, false);
  components_.fragment += o.fragment;
  return *this;
}

std::string UriBuilder::ToString() const {
  UriComponents copy = components_;
  return copy.Join();
}

Uri UriBuilder::ToUri() const {
  return Uri(components_);
}

bool UriBuilder::IsValid() {
  return Uri::Validate(components_.Join());
}

uint16_t ntoh16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}
uint16_t hton16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

}  // namespace lumora::base
