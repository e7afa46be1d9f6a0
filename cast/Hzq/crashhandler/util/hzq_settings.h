// Values the crash module would otherwise build in: the two payload key texts, the upload
// server's host and the module's web site. Each is a setting whose default is the built-in value.
#pragma once

#include <map>
#include <optional>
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
  // The program's information values ("FenzoAppIDString", "FenzoAppChannelString", ...) that
  // the reporter's plain install reads.
  std::map<std::string, std::string> infoDictionary;

  // The program's transport-security entry, which a desktop program declares here: absent
  // unless the program sets it.
  struct ExceptionDomain {
    bool allowsInsecureHttpLoads = false;
    bool thirdPartyAllowsInsecureHttpLoads = false;
  };
  struct TransportSecurity {
    bool allowsArbitraryLoads = false;
    std::map<std::string, ExceptionDomain> exceptionDomains;
  };
  std::optional<TransportSecurity> transportSecurity;
  // The crash server's host as the transport-security exceptions name it.
  std::string monitorHost = "hzq.varnisk.com";
  // The program that turns a crash into its record outside the crashing process; "" for
  // "lumora_crash_saver" beside the running program.
  std::string crashSaverPath;
  // How long the signal handler waits for the saver's acknowledgement, and for the other
  // threads to hand over their contexts.
  int crashSaveWaitMs = 2000;
  int threadRendezvousWaitMs = 500;
  // Folder of the program's own resources; a provisioning profile there marks a test build.
  std::string resourceFolder;
};

// $XDG_DATA_HOME/lumora/hzq/ (else ~/.local/share/lumora/hzq/), or the folder setting.
std::string moduleFolder();
// The folder the module's folder is made in: $XDG_DATA_HOME (else ~/.local/share), or the one
// that holds the folder setting.
std::string dataFolder();
// Makes the module's folder from the data folder down, every folder on the way opened without
// following a link: false, with a line, when one is a link, no folder or not this user's own
// (the module then keeps nothing there).
bool checkModuleFolder();

// Process-wide settings; callers change them before the module starts.
ModuleSettings& moduleSettings();

// "https://<uploadHost>/analytics/hzqsync"; empty when no host is set.
std::string defaultUploadUrl();

}  // namespace hzq
