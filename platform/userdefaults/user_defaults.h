// User defaults: one JSON object in one file (comments allowed: people edit it by hand, and a
// document written back keeps them), read at start and written whole. A write goes to
// a temporary file beside the target, which is renamed over it, so a write that stops half way
// leaves the earlier file whole; the file is the user's alone (mode 0600).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform::userdefaults {

// $`override_env` when that is set and not empty; otherwise
// $XDG_CONFIG_HOME/<app>/settings.json, with ~/.config standing in for an unset
// XDG_CONFIG_HOME.
std::string settingsPath(const std::string& app, const char* override_env);

class UserDefaults {
 public:
  explicit UserDefaults(std::string path);

  const std::string& path() const { return path_; }
  // Reads the file. A missing file is an empty document (true); an unreadable file, anything
  // but a regular file (a FIFO, a device, a folder: refused without reading), or one that is
  // not a JSON object leaves the document empty and returns false (malformed() tells the last
  // from the others). At most the reader's bound and one byte more are read. Never throws,
  // whatever the file holds.
  bool load();
  // The last load() found a file that is not one JSON object (or is larger than the bound).
  bool malformed() const { return malformed_; }
  // Why the last load() returned false; empty after one that returned true.
  const std::string& loadError() const { return load_error_; }
  // Moves the file aside as "<path>.broken-<local time>", so writing defaults does not lose
  // it, and makes the moved file the user's alone; a link in the file's place is moved as it
  // is and what it points to is left unchanged; a file with more than one link is copied
  // there (0600) and its name here removed, so its other names keep their mode. The new path,
  // or empty when the move failed.
  std::string keepBrokenCopy();
  // A file set aside by keepBrokenCopy that still lies beside the file (the newest by name), or
  // empty when there is none.
  std::string brokenCopyBeside() const;
  // Writes the document (see above), only when load() would accept what is written (within
  // the reader's size and depth bounds): else nothing is written and the file stays as it
  // was. `beforeRename` runs after the temporary file is complete and before the rename; false
  // stops the write there, as a crash would (tests use it).
  bool save(const std::function<bool()>& beforeRename = {});
  // Why the last save() returned false; empty after one that returned true.
  const std::string& saveError() const { return save_error_; }

  bool contains(const std::string& key) const;
  // The value, or `fallback` when absent or of another type.
  std::string stringValue(const std::string& key, const std::string& fallback = {}) const;
  bool boolValue(const std::string& key, bool fallback) const;
  int64_t intValue(const std::string& key, int64_t fallback) const;
  Json::Value value(const std::string& key) const;
  void setValue(const std::string& key, const Json::Value& value);
  void remove(const std::string& key);
  // Sets `key` to `value` only while it is absent; true when it did.
  bool setDefault(const std::string& key, const Json::Value& value);

  const Json::Value& document() const { return doc_; }

 private:
  std::string path_;
  Json::Value doc_{Json::objectValue};
  bool malformed_ = false;
  std::string load_error_;
  std::string save_error_;
};

}  // namespace platform::userdefaults
