// The code highlighter against hand-worked scans: which pieces become
// keywords, strings and comments, and that the pieces always rebuild the code.
#include "module/message_list/processors/code_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using CpPieces = std::vector<std::pair<std::string, SpanType>>;

// The coloured pieces (anything but the plain white style) in order.
CpPieces cpColoured(const HighlightedCode& h) {
  CpPieces out;
  for (const CodeSpan& s : h.children)
    if (s.kind != SpanType::showSourceCode)
      out.emplace_back(s.text.toStdString(), s.kind);
  return out;
}

TEST(CodeParser, ColoursKeywordsStringsAndComments) {
  const SpanType K = SpanType::keyword, S = SpanType::string, C = SpanType::comment;
  struct Case {
    const char* name;
    QString code;
    CpPieces coloured;
  };
  const std::vector<Case> cases = {
      {"keywords among plain code", "if (a) return b;", {{"if", K}, {"return", K}}},
      {"a longer word is no keyword", "ifx", {}},
      {"the dot is stepped over", "x.if", {{"if", K}}},
      {"keywords are case-sensitive", "If RETURN", {}},
      {"std is a keyword", "std::cout", {{"std", K}}},
      {"line comment with its line feed", "// note\nx", {{"// note\n", C}}},
      {"line comment without a line feed", "x\n// note", {}},
      {"block comments join first to last", "/* a */ x /* b */", {{"/* a */ x /* b */", C}}},
      {"two quoted strings", "'a' 'b'", {{"'a'", S}, {"'b'", S}}},
      {"raw string to the line's last quote", "r\"x\" y \"z\"", {{"r\"x\" y \"z\"", S}}},
      {"raw string stops at the line end", "r'x'\n'y'", {{"r'x'", S}, {"'y'", S}}},
      {"a keyword inside a string stays a string", "\"if\" if", {{"\"if\"", S}, {"if", K}}},
      {"escaped quote inside a string", "\"a\\\"b\" c", {{"\"a\\\"b\"", S}}},
      {"triple quotes over lines", "'''a\nb''' do", {{"'''a\nb'''", S}, {"do", K}}},
      {"keyword after a line comment loses its first letter", "// c\nif", {{"// c\n", C}}},
      {"keyword right after a block comment", "/*c*/if", {{"/*c*/", C}}},
      {"unterminated string", "\"abc", {}},
      {"unterminated block comment leaves what follows", "/* open if", {{"if", K}}},
      {"empty code", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeParser parser;
    const HighlightedCode h = parser.parser(c.code);
    EXPECT_EQ(cpColoured(h), c.coloured);
    EXPECT_EQ(h.plainText(), c.code);
    EXPECT_EQ(h.style, SpanType::showSourceCode);
  }
}

TEST(CodeParser, BeansAreInTextOrderAndNeverOverlap) {
  const QString code = QStringLiteral(
      "import 'x.dart';\n// head\nclass A extends B {\n  final s = \"str\";\n  /* c */ void f() "
      "{}\n}");
  CodeParser parser;
  parser.parser(code);
  const auto& beans = parser.beans();
  ASSERT_FALSE(beans.empty());
  for (std::size_t i = 0; i < beans.size(); ++i) {
    EXPECT_LT(beans[i].start, beans[i].end);
    EXPECT_LE(beans[i].end, code.size());
    if (i) {
      EXPECT_LE(beans[i - 1].end, beans[i].start);
    }
  }
  // A second parse replaces the beans instead of adding to them.
  const std::size_t n = beans.size();
  parser.parser(code);
  EXPECT_EQ(parser.beans().size(), n);
  parser.parser(QStringLiteral("x"));
  EXPECT_TRUE(parser.beans().empty());
}

TEST(CodeParser, ScannerMatchesOnlyAtItsPosition) {
  CodeTextScanner s(QStringLiteral("ab//"));
  EXPECT_FALSE(s.scan(QStringView(u"//")));  // present later, not here
  EXPECT_EQ(s.position(), 0);
  s.setPosition(2);
  EXPECT_TRUE(s.scan(QStringView(u"//")));
  EXPECT_EQ(s.position(), 4);
  EXPECT_TRUE(s.isDone());
  EXPECT_EQ(s.lastText(), QStringLiteral("//"));
}

}  // namespace
