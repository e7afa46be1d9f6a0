// The package file of an emoticon package, read without Qt (the fuzz build
// compiles it alone): a small XML reader and the package's own elements.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace emotion_xml {

// A document that is not well-formed XML, or a number attribute that is not a
// decimal integer.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Element> children;
  std::string text;  // the element's own character data, entities resolved

  const std::string* attribute(std::string_view key) const;
  const Element* firstChild(std::string_view childName) const;
};

// The document's top-level elements (normally one). Throws ParseError.
std::vector<Element> parseDocument(std::string_view xml);

struct Face {
  std::string shortcut;
  std::string id;
  std::optional<std::string> fileOrg;    // the FILE_ORG text, when present
  std::optional<std::string> fileFixed;  // the FILE_FIXED text, when present
};

struct Package {
  std::string pkgId;
  std::string name;
  std::int64_t showAll = 0;
  std::int64_t declaredCount = 0;
  std::int64_t line = 0;
  std::string version;
  std::vector<Face> faces;  // every FACE below DEFAULTFACE, in document order
};

// The package of a package file; none without FACESETTING/DEFAULTFACE.
// Throws ParseError for a malformed document or number.
std::optional<Package> parsePackage(std::string_view xml);

// Whether `relative` names a file inside its base folder: not absolute, no
// ".." segment, no backslash or control character.
bool staysInside(std::string_view relative);

}  // namespace emotion_xml
