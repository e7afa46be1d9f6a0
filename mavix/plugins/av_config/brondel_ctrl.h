// The engine's preferences: one static table of tunables under the cell "preference", each with
// a validating watcher, and the helpers other layers read and watch them with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/mx_signal.h"

struct mx_variant_s;
struct mx_cell;

struct mx_pref_row {
  int32_t flags;  // 0x1 readable, 0x2 writable
  const char* section;
  const char* key;
  char type;  // 'b', 'i' or 'c'
  const char* options;
  int32_t min;
  int32_t max;
};

// 82 rows, ended by a row without a key.
extern const mx_pref_row mx_pref_table[];
uint32_t mx_pref_table_size();

// A row with its parsed option text.
struct mx_pref_entry {
  const mx_pref_row* row = nullptr;
  int32_t min = -1;
  int32_t max = -1;
  bool has_list = false;
  std::vector<int32_t> ints;
  std::vector<std::string> texts;
  std::string path;  // "preference.<key>" or "preference.<section>.<key>"
};

// Parses the row's option text; false when it is malformed (the row then goes unchecked).
bool mx_pref_entry_init(const mx_pref_row* row, mx_pref_entry* entry);
// The generic check on a proposed value: 0 to take it (an "i" value may be clamped in place),
// -3 to refuse it.
int32_t mx_pref_check(const mx_pref_entry* entry, mx_variant_s* value);
// Position of the text in the entry's option list, -1 when absent.
int32_t mx_pref_option_index(const mx_pref_entry* entry, const char* text);
// The entry whose path is this, among the built ones; null when none.
const mx_pref_entry* mx_pref_entry_for_path(const char* path);

// The watcher slot of the table rows (context: the entry, data: the property).
int32_t mx_pref_generic_watcher(void* context, void* data);
// The watcher of "business-custom-data": empty text or valid JSON.
int32_t set_business_custom_data(void* context, void* data);

int32_t mx_preference_get_int(const char* path);
char* mx_preference_get_str(const char* path);  // own copy or null
int32_t mx_preference_watch(const char* section,
                            const char* key,
                            mx_signal_fn watcher,
                            void* context,
                            bool add);

// Class "brondel_ctrl": builds the preferences when it is set up.
extern const struct mx_cell_class mx_brondel_ctrl_class;
