// The JSON value type of the chat client's models, kept out of the model
// headers: they see only the forward declaration, so a file that includes a
// model pays for the full JSON library only when it converts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Insertion-ordered, and it tells 2 from 2.0: the key order of what the
// models write and integer against real both matter to the peers.
using Json = nlohmann::ordered_json;

// A list of lenient integers: an element that is no number is absent.
using JsonIntList = std::vector<std::optional<std::int64_t>>;

// A field that holds any JSON value as it came ("as is"), or nothing.
class JsonValue {
 public:
  JsonValue();
  JsonValue(const Json& value);  // NOLINT: implicit, a field takes a value
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  // True when a value is held (a held JSON null counts as a value).
  bool has() const { return value_ != nullptr; }
  explicit operator bool() const { return has(); }
  // The held value; JSON null when nothing is held.
  const Json& get() const;
  void set(const Json& value);
  void reset();

 private:
  std::unique_ptr<Json> value_;
};
