#include "utils/emotion/emotion_xml.h"

#include <cctype>
#include <cstdlib>

namespace emotion_xml {
namespace {

constexpr int kMaxDepth = 256;

class XmlReader {
 public:
  explicit XmlReader(std::string_view s) : s_(s) {}

  std::vector<Element> document() {
    std::vector<Element> roots;
    for (;;) {
      skipMisc();
      if (at_ >= s_.size())
        break;
      if (s_[at_] != '<')
        fail("text outside the root element");
      roots.push_back(element(0));
    }
    if (roots.empty())
      fail("no element");
    return roots;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw ParseError(std::string(what) + " at " + std::to_string(at_));
  }
  bool startsWith(std::string_view p) const { return s_.substr(at_, p.size()) == p; }
  void skipSpace() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  void skipPast(std::string_view end) {
    const auto p = s_.find(end, at_);
    if (p == std::string_view::npos)
      fail("unterminated markup");
    at_ = p + end.size();
  }
  // Blanks, comments, processing instructions and the document type between elements.
  void skipMisc() {
    for (;;) {
      skipSpace();
      if (startsWith("<?")) {
        skipPast("?>");
      } else if (startsWith("<!--")) {
        skipPast("-->");
      } else if (startsWith("<!DOCTYPE")) {
        skipPast(">");
      } else {
        return;
      }
    }
  }
  static bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
  }
  std::string name() {
    const std::size_t start = at_;
    while (at_ < s_.size() && nameChar(s_[at_]))
      ++at_;
    if (at_ == start)
      fail("name expected");
    return std::string(s_.substr(start, at_ - start));
  }
  static void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  // At '&': one entity or character reference.
  void reference(std::string& out) {
    const auto semi = s_.find(';', at_);
    if (semi == std::string_view::npos || semi - at_ > 12)
      fail("bad reference");
    const std::string_view ref = s_.substr(at_ + 1, semi - at_ - 1);
    at_ = semi + 1;
    if (ref == "amp") {
      out += '&';
    } else if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::string digits(ref.substr(hex ? 2 : 1));
      if (digits.empty())
        fail("bad character reference");
      for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
                  : std::isdigit(static_cast<unsigned char>(c))))
          fail("bad character reference");
      const unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        fail("bad character reference");
      appendUtf8(out, cp);
    } else {
      fail("unknown entity");
    }
  }
  std::string attributeValue() {
    if (at_ >= s_.size() || (s_[at_] != '"' && s_[at_] != '\''))
      fail("quoted value expected");
    const char quote = s_[at_++];
    std::string v;
    for (;;) {
      if (at_ >= s_.size())
        fail("unterminated value");
      const char c = s_[at_];
      if (c == quote) {
        ++at_;
        return v;
      }
      if (c == '<')
        fail("'<' in a value");
      if (c == '&') {
        reference(v);
      } else {
        v += c;
        ++at_;
      }
    }
  }
  Element element(int depth) {
    if (depth > kMaxDepth)
      fail("nested too deeply");
    ++at_;  // '<'
    Element e;
    e.name = name();
    for (;;) {
      skipSpace();
      if (at_ >= s_.size())
        fail("unterminated tag");
      if (startsWith("/>")) {
        at_ += 2;
        return e;
      }
      if (s_[at_] == '>') {
        ++at_;
        break;
      }
      std::string key = name();
      skipSpace();
      if (at_ >= s_.size() || s_[at_] != '=')
        fail("'=' expected");
      ++at_;
      skipSpace();
      for (const auto& a : e.attributes)
        if (a.first == key)
          fail("attribute given twice");
      e.attributes.emplace_back(std::move(key), attributeValue());
    }
    for (;;) {
      if (at_ >= s_.size())
        fail("unterminated element");
      if (startsWith("</")) {
        at_ += 2;
        if (name() != e.name)
          fail("mismatched end tag");
        skipSpace();
        if (at_ >= s_.size() || s_[at_] != '>')
          fail("'>' expected");
        ++at_;
        return e;
      }
      if (startsWith("<!--")) {
        skipPast("-->");
      } else if (startsWith("<![CDATA[")) {
        const std::size_t start = at_ + 9;
        skipPast("]]>");
        e.text.append(s_.substr(start, at_ - 3 - start));
      } else if (startsWith("<?")) {
        skipPast("?>");
      } else if (s_[at_] == '<') {
        e.children.push_back(element(depth + 1));
      } else if (s_[at_] == '&') {
        reference(e.text);
      } else {
        e.text += s_[at_++];
      }
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

std::int64_t decimalAttribute(const Element& e, std::string_view key) {
  const std::string* v = e.attribute(key);
  if (!v)
    return 0;
  const std::string& t = *v;
  std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i == t.size() || t.size() > 19)
    throw ParseError("attribute " + std::string(key) + " is not a decimal integer");
  for (std::size_t j = i; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9')
      throw ParseError("attribute " + std::string(key) + " is not a decimal integer");
  return std::strtoll(t.c_str(), nullptr, 10);
}

void collectFaces(const Element& e, std::vector<Face>& out) {
  for (const Element& c : e.children) {
    if (c.name == "FACE") {
      Face f;
      if (const auto* v = c.attribute("shortcut"))
        f.shortcut = *v;
      if (const auto* v = c.attribute("id"))
        f.id = *v;
      if (const Element* org = c.firstChild("FILE_ORG"))
        f.fileOrg = org->text;
      if (const Element* fixed = c.firstChild("FILE_FIXED"))
        f.fileFixed = fixed->text;
      out.push_back(std::move(f));
    }
    collectFaces(c, out);
  }
}

}  // namespace

const std::string* Element::attribute(std::string_view key) const {
  for (const auto& a : attributes)
    if (a.first == key)
      return &a.second;
  return nullptr;
}

const Element* Element::firstChild(std::string_view childName) const {
  for (const Element& c : children)
    if (c.name == childName)
      return &c;
  return nullptr;
}

std::vector<Element> parseDocument(std::string_view xml) {
  return XmlReader(xml).document();
}

std::optional<Package> parsePackage(std::string_view xml) {
  const std::vector<Element> roots = parseDocument(xml);
  const Element* root = nullptr;
  for (const Element& r : roots)
    if (r.name == "FACESETTING") {
      root = &r;
      break;
    }
  if (!root)
    return std::nullopt;
  const Element* face = root->firstChild("DEFAULTFACE");
  if (!face)
    return std::nullopt;
  Package p;
  if (const auto* v = face->attribute("package"))
    p.pkgId = *v;
  const auto* name = face->attribute("emotionName");
  p.name = name ? *name : p.pkgId;
  p.showAll = decimalAttribute(*face, "showall");
  p.declaredCount = decimalAttribute(*face, "count");
  p.line = decimalAttribute(*face, "line");
  if (const auto* v = face->attribute("version"))
    p.version = *v;
  collectFaces(*face, p.faces);
  return p;
}

bool staysInside(std::string_view relative) {
  if (relative.empty() || relative[0] == '/')
    return false;
  for (char c : relative)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
      return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    auto end = relative.find('/', start);
    if (end == std::string_view::npos)
      end = relative.size();
    if (relative.substr(start, end - start) == "..")
      return false;
    start = end + 1;
  }
  return true;
}

}  // namespace emotion_xml
