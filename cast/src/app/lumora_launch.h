// The program's launch pieces: the "lumora://bind" link's parameters, the single-instance rule
// over a local socket, and the restart with kept parameters.
//
// Single instance: the running program listens on the socket "lumora" in $XDG_RUNTIME_DIR
// (else in a private 0700 folder of the user under the temporary folder, checked before use),
// mode 0600, and serves only peers of its own user (SO_PEERCRED). A second start connects and
// hands over its link ("link <url>") or else a reopen request ("reopen"), waits for "ok" and
// ends with status 0. A socket nobody listens on is stale and is removed; a running program
// that does not answer within 2 s makes the second start show the duplicate warning.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace lumora::app {

using LinkParams = std::map<std::string, std::string>;

// The parameters of a "lumora://bind?..." link; nullopt for any other text. A piece's key is
// the text before its first "=" and its value everything after it (so raw Base64 padding
// survives); pieces without "=" are skipped; a later key wins. Each value is percent-decoded,
// Base64-decoded as UTF-8 text, and percent-decoded again; a value that is not valid Base64
// or UTF-8 is the empty text.
std::optional<LinkParams> ParseBindLink(const std::string& url);
std::string DecodeSchemeParam(const std::string& value);

// The toolkit's own texts (the save dialog's columns, places and file types, the standard
// buttons) in the interface's language, Chinese; without the toolkit's translation they stay
// English and a warning is logged.
void InstallToolkitTexts();

// The folder of the single-instance socket, made and checked; empty when it is not this user's
// private folder.
std::string InstanceSocketDir();

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  static constexpr int kAnswerTimeoutMs = 2000;
  enum class Outcome {
    first,       // this process listens now: it is the running instance
    handedOver,  // a running instance took the link or the reopen: end with status 0
    stuck,       // an instance holds the socket but did not answer in time
    failed,      // no socket could be made (the folder is not private)
  };

  // `dir` empty: InstanceSocketDir().
  explicit SingleInstance(std::string dir = std::string(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Hands `link` (or a reopen, when empty) to a running instance, or becomes the running one.
  Outcome Claim(const std::string& link);
  const std::string& socketPath() const { return path_; }

 signals:
  void linkReceived(const QString& url);
  void reopenRequested();

 private:
  void Serve();
  std::string dir_;
  std::string path_;
  int listen_fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

// Starts the program at `program` again in a detached process after `seconds` (the path is
// the only argument and no shell reads it); false when the process could not be made.
bool RelaunchAfterDelay(const std::string& program, double seconds);

}  // namespace lumora::app
