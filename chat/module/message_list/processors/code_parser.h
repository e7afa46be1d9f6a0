// The highlighter of source-code messages: three small scanners find strings,
// keywords and comments, and the code becomes a list of styled pieces (the
// code dialog and the favourites viewer draw it).
#pragma once

#include <QString>

#include <memory>
#include <vector>

class QRegularExpression;
class QTextCharFormat;
class QTextDocument;

enum class SpanType {
  keyword,
  clazz,
  comment,
  string,
  defaultStyle,
  showSourceCode,
  sendSourceCode
};

struct SpanBean {
  int start = 0;
  int end = 0;  // exclusive
  SpanType kind = SpanType::defaultStyle;
  bool operator==(const SpanBean&) const = default;
};

// One styled piece of the highlighted text.
struct CodeSpan {
  QString text;
  SpanType kind = SpanType::showSourceCode;
};

// The highlighted text: its own style and its pieces in order.
struct HighlightedCode {
  SpanType style = SpanType::showSourceCode;
  std::vector<CodeSpan> children;
  QString plainText() const;
};

// A position in the code; a pattern tried there either matches at that very
// place (the position moves to the match's end) or leaves it alone.
class CodeTextScanner {
 public:
  explicit CodeTextScanner(QString code) : code_(std::move(code)) {}
  bool scan(const QRegularExpression& pattern);
  bool scan(QStringView literal);
  int position() const { return pos_; }
  void setPosition(int p) { pos_ = p; }
  bool isDone() const { return pos_ >= code_.size(); }
  int lastStart() const { return lastStart_; }
  int lastEnd() const { return lastEnd_; }
  QString lastText() const { return code_.mid(lastStart_, lastEnd_ - lastStart_); }

 private:
  QString code_;
  int pos_ = 0;
  int lastStart_ = 0;
  int lastEnd_ = 0;
};

class CodeScan {
 public:
  virtual ~CodeScan() = default;
  // Adds at most one bean.
  virtual void scanCode(std::vector<SpanBean>& beans,
                        CodeTextScanner& scanner,
                        const QString& code) const = 0;
};

class StringScan : public CodeScan {
 public:
  void scanCode(std::vector<SpanBean>& beans,
                CodeTextScanner& s,
                const QString& code) const override;
};

class KeyWordScan : public CodeScan {
 public:
  void scanCode(std::vector<SpanBean>& beans,
                CodeTextScanner& s,
                const QString& code) const override;
  static bool isKeyword(const QString& word);
};

class CommentScan : public CodeScan {
 public:
  void scanCode(std::vector<SpanBean>& beans,
                CodeTextScanner& s,
                const QString& code) const override;
};

class Language {
 public:
  virtual ~Language() = default;
  virtual std::vector<SpanBean> parseContent(const QString& code) const = 0;
};

class CommonLanguage : public Language {
 public:
  std::vector<SpanBean> parseContent(const QString& code) const override;
};

class CodeParser {
 public:
  CodeParser();
  ~CodeParser();
  HighlightedCode parser(const QString& code);
  HighlightedCode _formInlineSpanByBean(const QString& code) const;
  const std::vector<SpanBean>& beans() const { return beans_; }

  // The 14 px style of a kind (colour, weight).
  static QTextCharFormat styleOf(SpanType kind);
  // Replaces the document's text with the highlighted code.
  static void write(const HighlightedCode& text, QTextDocument* doc);

 private:
  std::unique_ptr<CommonLanguage> language_;
  std::vector<SpanBean> beans_;
};
