#include "utils/link_pattern.h"

#include <QRegularExpression>

namespace {

QString linkPatternText() {
  // A host: labels of letters, digits and hyphens, 1 to 63 long, neither
  // beginning nor ending with a hyphen, two or more of them. The labels are
  // taken possessively: a shorter host could only end before a label's rest or
  // before another label, which `hostEnd` refuses anyway, and a long host
  // then costs no backtracking state per label.
  const QString label = QStringLiteral(R"re([a-zA-Z0-9](?:[a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?)re");
  const QString host = label + QStringLiteral(R"re((?:\.)re") + label + QStringLiteral(")++");
  // Where a host stops: not before a letter, digit, "_" or "-", nor before
  // a dot that another label follows, so that the host is never cut short.
  const QString hostEnd = QStringLiteral(R"re((?![a-zA-Z0-9_\-]|\.[a-zA-Z0-9]))re");
  const QString port = QStringLiteral(R"re((?::\d+(?![a-zA-Z0-9_]))?)re");
  const QString path = QStringLiteral(R"re((?:/[a-zA-Z0-9\.\-~!@#$%^&*+,?:_/={}\[\]\(\)`~|]*)?)re");
  // A query runs to the next white space: Unicode's space characters and
  // U+FEFF as well as ASCII's.
  const QString query = QStringLiteral(
      R"re((?:\?[^\s\x{00a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000}\x{feff}]*)?)re");
  const QString tail = host + hostEnd + port + path + query;
  return QStringLiteral("(?:(?:https?|ftp)://|www\\.)") + tail;
}

}  // namespace

const QRegularExpression& LinkPattern::typed() {
  static const QRegularExpression re(linkPatternText());
  return re;
}

const QRegularExpression& LinkPattern::anyCase() {
  static const QRegularExpression re(linkPatternText(), QRegularExpression::CaseInsensitiveOption);
  return re;
}
