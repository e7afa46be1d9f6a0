#include "dkw/util/log_mask.h"

#include <json/json.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

namespace lumora::platform {
namespace {

constexpr const char* kMask = "***";
constexpr int kMaxDepth = 16;  // JSON text inside JSON strings, nested

const char* const kSecretKeys[] = {
    "password",
    "ticket",
    "corpticket",
    "token",
    "sign",
    "app_sign",
    "token_sign",
    "corp_token",
    "confsig",
    "confsign",
    "secretkey",
    "kestosig",
    "auth_code",
    "authority_code",
    "pin",
    "dst_pin",
    "invitee_pin",
    "meeting_password",
    "meeting_participate_key",
    "participate_key",
    "authorization",
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The reader and writer are made once per thread (a frame is masked on whichever looper logs
// it) and kept: building them costs more than masking a command.
bool ParseStrict(std::string_view text, Json::Value& out) {
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = 200;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors) &&
           (out.isObject() || out.isArray());
  } catch (const std::exception&) {
    return false;
  }
}

std::string WriteCompact(const Json::Value& value) {
  thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["commentStyle"] = "None";
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

bool StartsJson(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && (text[i] == '{' || text[i] == '[');
}

bool IsEvent108(const Json::Value& v) {
  return (v.isIntegral() && v.isInt64() && v.asInt64() == 108) ||
         (v.isString() && v.asString() == "108");
}

std::string MaskText(const std::string& text, int depth);

void MaskJson(Json::Value& value, int depth) {
  if (value.isObject()) {
    const bool event108 = value.isMember("api_key") && IsEvent108(value["api_key"]);
    for (const std::string& key : value.getMemberNames()) {
      Json::Value& member = value[key];
      bool secret = IsSecretKey(key) || (event108 && key == "extra_one");
      if (secret) {
        if (!member.isNull() && !(member.isString() && member.asString().empty()))
          member = kMask;
      } else {
        MaskJson(member, depth);
      }
    }
  } else if (value.isArray()) {
    for (Json::Value& element : value)
      MaskJson(element, depth);
  } else if (value.isString()) {
    std::string text = value.asString();
    std::string masked = MaskText(text, depth + 1);
    if (masked != text)
      value = masked;
  }
}

// The end of an unquoted value that starts at `v`.
size_t ValueEnd(const std::string& text, size_t v, bool to_line_end) {
  size_t end = v;
  if (to_line_end) {
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
      ++end;
    return end;
  }
  while (end < text.size() &&
         std::string_view("&,;}] \t\r\n\"'").find(text[end]) == std::string_view::npos)
    ++end;
  return end;
}

// Masks secret key=value and key: value pairs (keys quoted or not) in free text.
std::string ScanPairs(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (!IsIdentChar(text[i]) || (i > 0 && IsIdentChar(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    size_t k = i;
    while (k < n && IsIdentChar(text[k]))
      ++k;
    std::string_view key(text.data() + i, k - i);
    out.append(key);
    size_t j = k;
    if (j < n && text[j] == '"' && i > 0 && text[i - 1] == '"') {
      out += '"';
      ++j;
    }
    size_t sep = j;
    while (sep < n && text[sep] == ' ')
      ++sep;
    if (sep >= n || (text[sep] != '=' && text[sep] != ':') || !IsSecretKey(std::string(key))) {
      i = j;
      continue;
    }
    size_t v = sep + 1;
    while (v < n && text[v] == ' ')
      ++v;
    out.append(text, j, v - j);
    if (v < n && text[v] == '"') {
      size_t end = v + 1;
      while (end < n && text[end] != '"') {
        if (text[end] == '\\' && end + 1 < n)
          ++end;
        ++end;
      }
      out += '"';
      if (end > v + 1)
        out += kMask;
      i = end;  // the closing quote is copied next
      continue;
    }
    bool header = text[sep] == ':' && Lower(key) == "authorization";
    size_t end = ValueEnd(text, v, header);
    if (end > v)
      out += kMask;
    i = end;
  }
  return out;
}

// In every row that reports event 108, masks the value of "extra_one" (the PIN).
std::string MaskEvent108Rows(const std::string& text) {
  auto is_row_char = [](char c) {
    return std::string_view(" \t\r\n\"'{}[],;").find(c) == std::string_view::npos;
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (!is_row_char(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && is_row_char(text[end]))
      ++end;
    std::string row = text.substr(i, end - i);
    std::vector<std::string> pairs;
    size_t start = 0;
    for (;;) {
      size_t amp = row.find('&', start);
      pairs.push_back(
          row.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
      if (amp == std::string::npos)
        break;
      start = amp + 1;
    }
    bool event108 = false;
    for (const std::string& p : pairs) {
      size_t eq = p.find('=');
      if (eq != std::string::npos && p.compare(0, eq, "api_key") == 0 && p.substr(eq + 1) == "108")
        event108 = true;
      // "...?api_key=108" or "row:api_key=108": the key's last identifier counts.
      if (eq != std::string::npos && eq >= 7 && p.compare(eq - 7, 7, "api_key") == 0 &&
          (eq == 7 || !IsIdentChar(p[eq - 8])) && p.substr(eq + 1) == "108")
        event108 = true;
    }
    if (event108) {
      row.clear();
      for (size_t k = 0; k < pairs.size(); ++k) {
        if (k)
          row += '&';
        if (pairs[k].rfind("extra_one=", 0) == 0 && pairs[k].size() > 10)
          row += std::string("extra_one=") + kMask;
        else
          row += pairs[k];
      }
    }
    out += row;
    i = end;
  }
  return out;
}

std::string MaskPlain(const std::string& text) {
  return MaskEvent108Rows(ScanPairs(text));
}

std::string MaskText(const std::string& text, int depth) {
  if (depth > kMaxDepth)
    return MaskPlain(text);
  Json::Value doc;
  if (StartsJson(text) && ParseStrict(text, doc)) {
    MaskJson(doc, depth);
    return WriteCompact(doc);
  }
  // A frame: a head of lines, then a JSON body.
  size_t body = text.find("\r\n\r\n");
  body = body == std::string::npos ? text.find('{') : body + 4;
  if (body != std::string::npos && body > 0) {
    std::string tail = text.substr(body);
    if (StartsJson(tail) && ParseStrict(tail, doc)) {
      MaskJson(doc, depth);
      return MaskPlain(text.substr(0, body)) + WriteCompact(doc);
    }
  }
  return MaskPlain(text);
}

}  // namespace

bool IsSecretKey(const std::string& key) {
  std::string lower = Lower(key);
  for (const char* secret : kSecretKeys) {
    if (lower == secret)
      return true;
  }
  return false;
}

std::string MaskForLog(const std::string& text) {
  return MaskText(text, 0);
}

}  // namespace lumora::platform
