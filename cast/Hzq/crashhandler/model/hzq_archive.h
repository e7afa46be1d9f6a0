// Keyed archives of the crash module's records: a codec map from each field name to that
// field's value, encoded by the codec at tag 0. Absent values are not written; a missing name
// leaves the field as it was.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/vorb_stream.h"

class HzqLocalObject;

class HzqArchiver {
 public:
  template <typename T>
  void encode(const char* key, const T& value) {
    analyticsquil::VorbWriter w;
    w.write(value, 0);
    entries_[key] = w.getByteBuffer();
  }
  template <typename T>
  void encode(const char* key, const std::optional<T>& value) {
    if (value)
      encode(key, *value);
  }
  // A nested record, or a list of them, is archived as nested archives.
  void encodeObject(const char* key, const HzqLocalObject* object);
  template <typename T>
  void encodeObjects(const char* key, const std::vector<std::shared_ptr<T>>& list) {
    std::vector<std::vector<char>> archives;
    for (const auto& e : list)
      if (e)
        archives.push_back(archiveOf(*e));
    encode(key, archives);
  }

  std::vector<char> finish() const;

 private:
  static std::vector<char> archiveOf(const HzqLocalObject& object);
  std::map<std::string, std::vector<char>> entries_;
};

// Reading throws analyticsquil::VorbDecodeException for a malformed archive or a value of
// another type than the field's.
class HzqUnarchiver {
 public:
  explicit HzqUnarchiver(const std::vector<char>& bytes);

  bool has(const char* key) const { return entries_.count(key) != 0; }

  template <typename T>
  void decode(const char* key, T& value) const {
    auto it = entries_.find(key);
    if (it == entries_.end())
      return;
    analyticsquil::VorbReader r;
    r.setBuffer(it->second);
    r.read(value, 0, true);
  }
  template <typename T>
  void decode(const char* key, std::optional<T>& value) const {
    if (!has(key))
      return;
    T v{};
    decode(key, v);
    value = std::move(v);
  }
  template <typename T>
  void decodeObject(const char* key, std::shared_ptr<T>& object) const {
    std::vector<char> bytes;
    if (!has(key))
      return;
    decode(key, bytes);
    auto o = std::make_shared<T>();
    o->initWithCoder(HzqUnarchiver(bytes));
    object = std::move(o);
  }
  template <typename T>
  void decodeObjects(const char* key, std::vector<std::shared_ptr<T>>& list) const {
    if (!has(key))
      return;
    std::vector<std::vector<char>> archives;
    decode(key, archives);
    list.clear();
    for (const auto& a : archives) {
      auto o = std::make_shared<T>();
      o->initWithCoder(HzqUnarchiver(a));
      list.push_back(std::move(o));
    }
  }

 private:
  std::map<std::string, std::vector<char>> entries_;
};

// Base of every persisted record of the crash module.
class HzqLocalObject {
 public:
  virtual ~HzqLocalObject() = default;

  int64_t md5 = 0;
  int64_t time = 0;
  int32_t dcount = 0;
  int64_t encLen = 0;

  // The record's archive; encLen becomes its length (the archive holds the value before).
  std::vector<char> encodeData();
  // Replaces the fields from an archive; false (with a log line) for empty or malformed bytes.
  bool setEncodeData(const std::vector<char>& bytes);

  // Each class archives its own fields, then its base class's.
  virtual void encodeWithCoder(HzqArchiver& coder) const;
  virtual void initWithCoder(const HzqUnarchiver& coder);
  virtual const char* className() const { return "HzqLocalObject"; }
  // A copy to try an archive on first, so a malformed one changes nothing.
  virtual std::unique_ptr<HzqLocalObject> clone() const {
    return std::make_unique<HzqLocalObject>(*this);
  }
};

#define HZQ_LOCAL_OBJECT_CLASS(Name)                       \
  const char* className() const override {                 \
    return #Name;                                          \
  }                                                        \
  std::unique_ptr<HzqLocalObject> clone() const override { \
    return std::make_unique<Name>(*this);                  \
  }

// Text as the wire structures take it: an absent text leaves the default.
inline void assignText(std::string& field, const std::optional<std::string>& text) {
  if (text)
    field = *text;
}

bool isValidUtf8(const std::string& s);
// A received text as a record takes it: absent when it is not valid UTF-8.
std::optional<std::string> utf8Text(const std::string& s);
