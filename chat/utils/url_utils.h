// Handing a text to the operating system. Only web and mail addresses go to
// the system's handler (a "www." link without its scheme as an http address); a local file opens
// only from inside the client's download folder and only for the user's own action; anything else
// is refused with a log line.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum class SchemeOrigin {
  userAction,  // the user clicked or chose it in the client
  remote,      // a native sender or a server asked for it
  // the user pressed a settings button to open the client's user folder or download folder:
  // those two folders themselves are allowed as well
  settingsFolderAction,
};

// The file message that asks to open a file outside the download folder: the
// user's own sent file may be opened where the composer read it from.
struct OwnSentFile {
  std::int64_t direction = 0;  // of the message; only 1 (own) counts
  std::string backupInfo;      // the message's own backup blocks name the path
  QString fileMd5;             // the message's "FILEMD5"; the file must match it
};

class UrlUtils {
 public:
  // Whether the text was handed on and the system said it opened it.
  static bool launchUri(const QString& text,
                        SchemeOrigin origin = SchemeOrigin::userAction,
                        const std::optional<OwnSentFile>& own = std::nullopt);
  // What launchUri would do with a text: hand it on (true) or refuse it.
  // `own` allows, besides the download folder, the one file a user's own
  // sent message names in its backup block when its MD5 is the message's.
  static bool mayLaunch(const QString& text,
                        SchemeOrigin origin,
                        QString* why = nullptr,
                        const std::optional<OwnSentFile>& own = std::nullopt);
  // Whether `path` is the folder `folder` itself (both existing).
  static bool isSameFolder(const QString& path, const QString& folder);
  static bool isOwnSentFile(const QString& path, const OwnSentFile& own);
  // A mailto address without its "attach" and "attachment" parameters (any
  // case, also percent-encoded); any other address unchanged.
  static QUrl withoutMailAttachments(const QUrl& url);
  // Whether `path` (after resolving links and "..") lies inside `folder`.
  static bool isInsideFolder(const QString& path, const QString& folder);
  // Appends the base parameters u (user), d (domain), p ("Mac") and v (build
  // number) that the address does not already hold; values percent-encoded.
  static QString addBaseParamsOnUrl(const QString& address);

  // The system's handler (QDesktopServices); tests put their own in place.
  using Opener = std::function<bool(const QUrl&)>;
  static void setOpenerForTest(Opener opener);
};
