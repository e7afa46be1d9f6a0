// Web links in a message's text: the one pattern with which the composer
// writes the links it sends as link elements and with which the bubbles find
// the links of a plain text.
#pragma once

class QRegularExpression;

namespace LinkPattern {

// "http://", "https://", "ftp://" or "www.", a host of two labels or more,
// then an optional port, path and query. A host's labels are letters, digits
// and hyphens, 1 to 63 of them, neither beginning nor ending with a hyphen, and
// the host is taken whole: a link never ends inside a label or a port. Letters
// in the case written.
const QRegularExpression& typed();

// The same links without regard to case ("HTTP://X.ORG").
const QRegularExpression& anyCase();

}  // namespace LinkPattern
