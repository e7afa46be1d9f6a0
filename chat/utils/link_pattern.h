// Web links in a message's text: the one finder with which the composer
// writes the links it sends as link elements and with which the bubbles find
// the links of a plain text.
#pragma once

#include <QStringView>

#include <vector>

namespace LinkPattern {

// "http://", "https://", "ftp://" or "www.", a host of two labels or more,
// then an optional port, path and query. A host's labels are letters, digits
// and hyphens, 1 to 63 of them, neither beginning nor ending with a hyphen, and
// the host is taken whole: a link never ends inside a label or a port.
enum class Case {
  typed,  // the scheme and "www." in small letters, as the composer writes them
  any,    // without regard to case ("HTTP://X.ORG")
};

struct Link {
  qsizetype start = 0;
  qsizetype length = 0;
  bool operator==(const Link&) const = default;
};

// The links of `text` in order, none overlapping, each searched for from the
// end of the one before. Reads every character a bounded number of times, so
// a text of any shape costs time in proportion to its length.
std::vector<Link> find(QStringView text, Case c);

// Whether `text` is a link starting with "www." (any case): a web address
// written without its scheme.
bool isSchemeless(QStringView text);

}  // namespace LinkPattern
