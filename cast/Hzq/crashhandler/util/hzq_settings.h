// Values the crash module would otherwise build in: the two payload key texts, the upload
// server's host and the module's web site. Each is a setting whose default is the built-in value.
#pragma once

#include <string>

namespace hzq {

struct ModuleSettings {
  std::string payloadKey = "%~#Q&Z?=";  // request bodies, until a strategy brings its own
  std::string replyKey = "M[&R=R&]";    // reply bodies
  std::string uploadHost = "hzq.varnisk.com";
  std::string webSite = "https://hzq.varnisk.com";
  // Folder that replaces the module folder (tests, or an installation that moves it).
  std::string moduleFolder;

  // The program's identity, which a desktop program has no bundle to read from: the program
  // sets these before the module starts.
  std::string bundleId = "lumora";
  std::string bundleName = "Lumora";
  std::string bundleVersion;
  std::string bundleShortVersion;
  std::string bundleExecutable = "Lumora";
  std::string buildUuid;
};

// $XDG_DATA_HOME/lumora/hzq/ (else ~/.local/share/lumora/hzq/), or the folder setting.
std::string moduleFolder();

// Process-wide settings; callers change them before the module starts.
ModuleSettings& moduleSettings();

// "https://<uploadHost>/analytics/hzqsync"
std::string defaultUploadUrl();

}  // namespace hzq
