// The package-file reader: the package's elements and attributes, and
// documents that are not well-formed.
#include "utils/emotion/emotion_xml.h"

#include <gtest/gtest.h>

namespace {

using emotion_xml::parsePackage;

TEST(EmotionXml, PackagesFromWellFormedDocuments) {
  struct Case {
    const char* name;
    const char* xml;
    bool hasPackage;
    std::string pkgId, pkgName;
    std::int64_t showAll;
    std::vector<std::string> shortcuts;
  };
  const std::vector<Case> cases = {
      {"no FACESETTING", "<OTHER><DEFAULTFACE package=\"p\"/></OTHER>", false, "", "", 0, {}},
      {"no DEFAULTFACE", "<FACESETTING><FACE shortcut=\"a\"/></FACESETTING>", false, "", "", 0, {}},
      {"names are case-sensitive",
       "<facesetting><DEFAULTFACE/></facesetting>",
       false,
       "",
       "",
       0,
       {}},
      {"empty package",
       "<FACESETTING><DEFAULTFACE package=\"zx\" showall=\"1\"/></FACESETTING>",
       true,
       "zx",
       "zx",
       1,
       {}},
      {"name falls back to the id",
       "<FACESETTING><DEFAULTFACE package=\"p1\"><FACE "
       "shortcut=\"[a]\"/></DEFAULTFACE></FACESETTING>",
       true,
       "p1",
       "p1",
       0,
       {"[a]"}},
      {"second root found, nested faces in order",
       "<?xml version=\"1.0\"?><!-- c --><X/><FACESETTING><DEFAULTFACE package=\"p\" "
       "emotionName=\"&#20320;&amp;me\"><G><FACE shortcut=\"b\"/></G><FACE shortcut='c'/>"
       "</DEFAULTFACE><DEFAULTFACE package=\"later\"/></FACESETTING>",
       true,
       "p",
       "你&me",
       0,
       {"b", "c"}},
      {"no attributes at all",
       "<FACESETTING><DEFAULTFACE><FACE/></DEFAULTFACE></FACESETTING>",
       true,
       "",
       "",
       0,
       {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = parsePackage(c.xml);
    ASSERT_EQ(p.has_value(), c.hasPackage);
    if (!p)
      continue;
    EXPECT_EQ(p->pkgId, c.pkgId);
    EXPECT_EQ(p->name, c.pkgName);
    EXPECT_EQ(p->showAll, c.showAll);
    std::vector<std::string> got;
    for (const auto& f : p->faces)
      got.push_back(f.shortcut);
    EXPECT_EQ(got, c.shortcuts);
  }
}

TEST(EmotionXml, FaceFilesAndNumbers) {
  const auto p = parsePackage(
      "<FACESETTING><DEFAULTFACE package=\"p\" count=\"50\" line=\"-3\" version=\"2\">"
      "<FACE shortcut=\"[a]\" id=\"7\" tip=\"t\"><FILE_ORG>a.png</FILE_ORG>"
      "<FILE_ORG>second.png</FILE_ORG><FILE_FIXED><![CDATA[a<s>.png]]></FILE_FIXED></FACE>"
      "<FACE shortcut=\"[b]\"><FILE_FIXED></FILE_FIXED></FACE></DEFAULTFACE></FACESETTING>");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->declaredCount, 50);
  EXPECT_EQ(p->line, -3);
  EXPECT_EQ(p->version, "2");
  ASSERT_EQ(p->faces.size(), 2u);
  EXPECT_EQ(p->faces[0].id, "7");
  EXPECT_EQ(p->faces[0].fileOrg, "a.png") << "the first FILE_ORG counts";
  EXPECT_EQ(p->faces[0].fileFixed, "a<s>.png");
  EXPECT_FALSE(p->faces[1].fileOrg.has_value());
  EXPECT_EQ(p->faces[1].fileFixed, "");
}

TEST(EmotionXml, MalformedDocumentsAndNumbersThrow) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"empty", ""},
      {"text only", "hello"},
      {"unclosed root", "<FACESETTING><DEFAULTFACE/>"},
      {"mismatched end tag", "<FACESETTING></FACE>"},
      {"unquoted attribute", "<FACESETTING><DEFAULTFACE package=p/></FACESETTING>"},
      {"attribute twice", "<FACESETTING a=\"1\" a=\"2\"/>"},
      {"unknown entity", "<FACESETTING>&nbsp;</FACESETTING>"},
      {"bad character reference", "<FACESETTING>&#xZZ;</FACESETTING>"},
      {"reference to NUL", "<FACESETTING>&#0;</FACESETTING>"},
      {"'<' in a value", "<FACESETTING a=\"<\"/>"},
      {"unterminated comment", "<FACESETTING><!-- x </FACESETTING>"},
      {"text after the root", "<FACESETTING/>junk"},
      {"showall not a number", "<FACESETTING><DEFAULTFACE showall=\"yes\"/></FACESETTING>"},
      {"count with a fraction", "<FACESETTING><DEFAULTFACE count=\"1.5\"/></FACESETTING>"},
      {"line too long a number",
       "<FACESETTING><DEFAULTFACE line=\"123456789012345678901234\"/></FACESETTING>"},
  };
  for (const auto& [name, xml] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(parsePackage(xml), emotion_xml::ParseError);
  }
  // Nesting deeper than the reader allows is refused, not recursed into.
  std::string deep;
  for (int i = 0; i < 400; ++i)
    deep += "<a>";
  EXPECT_THROW(emotion_xml::parseDocument(deep), emotion_xml::ParseError);
}

TEST(EmotionXml, FileNamesStayInsideTheirFolder) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"a.png", true},        {"sub/a.png", true}, {"..a.png", true},      {"", false},
      {"/etc/passwd", false}, {"../a.png", false}, {"sub/../../a", false}, {"sub/..", false},
      {"a\\b.png", false},    {"a\nb", false},
  };
  for (const auto& [name, inside] : cases)
    EXPECT_EQ(emotion_xml::staysInside(name), inside) << name;
}

}  // namespace
