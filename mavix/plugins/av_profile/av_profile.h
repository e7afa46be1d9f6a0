// The profile observer ("profile.observer"): the media layers' latest figures grouped by scope,
// and the quality report ("profile.report") made from them when the stream stops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct mx_variant_s;
struct mx_cell;

enum : int {
  MX_PROFILE_COMMON,
  MX_PROFILE_SYSTEM,
  MX_PROFILE_SESSION,
  MX_PROFILE_NETINFO,
  MX_PROFILE_CAPTURE,
  MX_PROFILE_AUDIO_DEVICE,
  MX_PROFILE_AUDIO_PREPROCESSING,
  MX_PROFILE_AUDIO_QUALITY,
  MX_PROFILE_VIDEO_SEND,        // array
  MX_PROFILE_VIDEO_RECV,        // array
  MX_PROFILE_VIDEO_EXPERIENCE,  // array
  MX_PROFILE_ITEM_COUNT,
};

extern const char* const mx_profile_item_names[MX_PROFILE_ITEM_COUNT];
bool mx_profile_item_is_array(int item);

// The items: a dictionary, null, or for array items an array (empty at start).
struct mx_profile_items {
  mx_variant_s* value[MX_PROFILE_ITEM_COUNT];
  mx_profile_items();
  ~mx_profile_items();
  mx_profile_items(const mx_profile_items&) = delete;
  mx_profile_items& operator=(const mx_profile_items&) = delete;
  void reset();
  // The "s_update" rule: -3 for a missing or unknown "scope".
  int32_t update(mx_variant_s* dict);
  void dump_to_log() const;
};

// The dump file form: compact JSON with text and 64-bit integer members only.
std::string mx_profile_items_to_json(const mx_profile_items& items);
// False (items unchanged) for bad JSON or an item missing or of the wrong kind.
bool mx_profile_items_from_json(const std::string& text, mx_profile_items* items);

// One message of the report with its field numbers: scalar fields and sub-messages, where a
// repeated sub-message appears once per entry.
struct mx_report_msg {
  uint32_t id = 0;
  std::vector<std::pair<uint32_t, mx_variant_s*>> fields;  // values owned
  std::vector<std::pair<uint32_t, std::unique_ptr<mx_report_msg>>> children;
  explicit mx_report_msg(uint32_t message_id) : id(message_id) {}
  ~mx_report_msg();
  mx_report_msg(const mx_report_msg&) = delete;
  mx_report_msg& operator=(const mx_report_msg&) = delete;
  void set(uint32_t number, mx_variant_s* owned_value);
  mx_report_msg* add(uint32_t number, uint32_t message_id);
  const mx_variant_s* field(uint32_t number) const;
  const mx_report_msg* child(uint32_t number, size_t index = 0) const;
  size_t count(uint32_t number) const;
};

// Makes message 9000 from the items; null without a "session" item. `e2e_delay` is the
// relay's "e2e-delay-avg-whole-process" when known (negative when not).
std::unique_ptr<mx_report_msg> mx_profile_make_report(const mx_profile_items& items,
                                                      int64_t e2e_delay);

// The dump file of the application id in the documents folder.
std::string mx_profile_dump_path(uint32_t appid);

extern const struct mx_cell_class mx_profile_observer_class;
extern const struct mx_cell_class mx_profile_report_class;
