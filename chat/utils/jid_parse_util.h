// JID texts: user@domain[/resource] and groupid@conference.domain[/resource].
// JIDs are compared in their bare form (the text before the first "/").
#pragma once

#include <QString>

#include <optional>

class JidParseUtil {
 public:
  // The text before the first "@" (the whole text without one).
  static QString parseId(const QString& jid);
  // The bare JID: the text before the first "/".
  static QString parseUserAndDomain(const QString& jid);
  // The domain; for a group JID the part after "@conference."; for a text with
  // neither "@" nor "/" the session's domain.
  static QString parseDomain(const std::optional<QString>& jid);
  // After the first "@" up to the first "/" (a group JID keeps "conference.").
  static QString parseGroupDomain(const QString& jid);
  // name@<navigation domain>; unchanged when it holds "@"; "" for "".
  static QString usernameToJid(const QString& name);
  // id@conference.<session domain>; unchanged when it holds "@"; "" for "".
  static QString groupIdToJid(const QString& id);
  // A server-relative path on the file server's base address; absolute
  // http(s):// and file:// addresses unchanged.
  static QString fillUrlWithNavconfig(const QString& path);
};
