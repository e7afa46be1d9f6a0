#include "module/message_list/processors/code_parser.h"

#include "utils/log.h"

#include <QFont>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>

namespace {

// "." of the patterns never matches a line end.
#define CP_ANY "[^\\n\\r]"

const QRegularExpression& cpRe(int which) {
  static const std::array<QRegularExpression, 10> patterns = {
      QRegularExpression(QStringLiteral("r\"" CP_ANY "*\"")),
      QRegularExpression(QStringLiteral("r'" CP_ANY "*'")),
      QRegularExpression(QStringLiteral("\"\"\"(?:[^\"\\\\]|\\\\[\\s\\S])*\"\"\"")),
      QRegularExpression(QStringLiteral("'''(?:[^'\\\\]|\\\\[\\s\\S])*'''")),
      QRegularExpression(QStringLiteral("\"(?:[^\"\\\\]|\\\\" CP_ANY ")*\"")),
      QRegularExpression(QStringLiteral("'(?:[^'\\\\]|\\\\" CP_ANY ")*'")),
      QRegularExpression(QStringLiteral("\\w+")),
      // From the first "/*" to the last "*/" of the code, line ends included.
      QRegularExpression(QStringLiteral("/\\*[\\s\\S]*\\*/")),
      QRegularExpression(QStringLiteral(CP_ANY "*\\n")),
      QRegularExpression(),
  };
  return patterns[std::size_t(which)];
}

#undef CP_ANY

}  // namespace

QString HighlightedCode::plainText() const {
  QString out;
  for (const CodeSpan& s : children)
    out += s.text;
  return out;
}

bool CodeTextScanner::scan(const QRegularExpression& pattern) {
  if (pos_ > code_.size())
    return false;
  const QRegularExpressionMatch m = pattern.match(code_, pos_, QRegularExpression::NormalMatch,
                                                  QRegularExpression::AnchorAtOffsetMatchOption);
  if (!m.hasMatch())
    return false;
  lastStart_ = int(m.capturedStart());
  lastEnd_ = int(m.capturedEnd());
  pos_ = lastEnd_;
  return true;
}

bool CodeTextScanner::scan(QStringView literal) {
  if (!QStringView(code_).mid(pos_).startsWith(literal))
    return false;
  lastStart_ = pos_;
  lastEnd_ = pos_ + int(literal.size());
  pos_ = lastEnd_;
  return true;
}

void StringScan::scanCode(std::vector<SpanBean>& beans, CodeTextScanner& s, const QString&) const {
  int start = 0, end = 0;
  for (int i = 0; i < 6; ++i) {
    if (s.scan(cpRe(i))) {
      start = s.lastStart();
      end = s.lastEnd();
    }
  }
  if (start < end)
    beans.push_back({start, end, SpanType::string});
}

bool KeyWordScan::isKeyword(const QString& word) {
  static const std::array<const char*, 54> words = {
      "abstract", "as",     "assert",   "async",      "await",    "break",  "case",    "catch",
      "class",    "const",  "continue", "default",    "deferred", "do",     "dynamic", "else",
      "enum",     "export", "external", "extends",    "factory",  "false",  "final",   "finally",
      "for",      "get",    "if",       "implements", "import",   "in",     "is",      "library",
      "new",      "null",   "operator", "part",       "rethrow",  "return", "set",     "static",
      "super",    "switch", "sync",     "this",       "throw",    "true",   "try",     "typedef",
      "var",      "void",   "while",    "with",       "yield",    "std"};
  const QByteArray w = word.toLatin1();
  return std::any_of(words.begin(), words.end(), [&](const char* k) { return w == k; });
}

void KeyWordScan::scanCode(std::vector<SpanBean>& beans, CodeTextScanner& s, const QString&) const {
  if (!s.scan(cpRe(6)))
    return;
  // Any other word is passed over.
  if (isKeyword(s.lastText()))
    beans.push_back({s.lastStart(), s.lastEnd(), SpanType::keyword});
}

void CommentScan::scanCode(std::vector<SpanBean>& beans, CodeTextScanner& s, const QString&) const {
  int start = 0, end = 0;
  if (s.scan(cpRe(7))) {
    start = s.lastStart();
    end = s.lastEnd();
  }
  // A line comment counts only with its line feed; without one its start is
  // not before the recorded end and no bean is made.
  if (s.scan(QStringView(u"//"))) {
    start = s.lastStart();
    if (s.scan(cpRe(8)))
      end = s.lastEnd();
  }
  if (start < end)
    beans.push_back({start, end, SpanType::comment});
}

std::vector<SpanBean> CommonLanguage::parseContent(const QString& code) const {
  static const StringScan strings;
  static const KeyWordScan keywords;
  static const CommentScan comments;
  const std::array<const CodeScan*, 3> scans = {&strings, &keywords, &comments};
  std::vector<SpanBean> beans;
  CodeTextScanner s(code);
  while (!s.isDone()) {
    for (const CodeScan* scan : scans)
      scan->scanCode(beans, s, code);
    if (!s.isDone())
      s.setPosition(s.position() + 1);
  }
  return beans;
}

CodeParser::CodeParser() = default;
CodeParser::~CodeParser() = default;

HighlightedCode CodeParser::parser(const QString& code) {
  if (!language_)
    language_ = std::make_unique<CommonLanguage>();
  beans_ = language_->parseContent(code);
  return _formInlineSpanByBean(code);
}

HighlightedCode CodeParser::_formInlineSpanByBean(const QString& code) const {
  Log::f(code);
  HighlightedCode out;
  int cursor = 0;
  for (const SpanBean& b : beans_) {
    const int start = std::clamp(b.start, cursor, int(code.size()));
    const int end = std::clamp(b.end, start, int(code.size()));
    if (start > cursor)
      out.children.push_back({code.mid(cursor, start - cursor), SpanType::showSourceCode});
    if (end > start)
      out.children.push_back({code.mid(start, end - start), b.kind});
    cursor = end;
  }
  if (cursor < code.size())
    out.children.push_back({code.mid(cursor), SpanType::showSourceCode});
  return out;
}

QTextCharFormat CodeParser::styleOf(SpanType kind) {
  QTextCharFormat f;
  QFont font;
  font.setPixelSize(14);
  f.setFont(font);
  QRgb argb = 0xFF000000;
  switch (kind) {
    case SpanType::keyword:
      argb = 0xFF009999;
      f.setFontWeight(700);
      break;
    case SpanType::clazz:
      argb = 0xFF6F42C1;
      break;
    case SpanType::comment:
      argb = 0xFF9D9D8D;
      break;
    case SpanType::string:
      argb = 0xFFFF9900;
      break;
    case SpanType::defaultStyle:
    case SpanType::sendSourceCode:
      argb = 0xFF000000;
      break;
    case SpanType::showSourceCode:
      argb = 0xFFFFFFFF;
      break;
  }
  if (kind != SpanType::keyword)
    f.setFontWeight(QFont::Normal);
  f.setForeground(QColor::fromRgba(argb));
  return f;
}

void CodeParser::write(const HighlightedCode& text, QTextDocument* doc) {
  doc->clear();
  QTextCursor cur(doc);
  const QTextCharFormat base = styleOf(text.style);
  cur.setCharFormat(base);
  for (const CodeSpan& s : text.children) {
    QTextCharFormat f = base;
    f.merge(styleOf(s.kind));
    cur.insertText(s.text, f);
  }
}
