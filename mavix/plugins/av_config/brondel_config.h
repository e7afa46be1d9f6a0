// Role configuration: per-role audio, video and network tuning read from a JSON file (one per
// application id, or a file the host names), kept in the cell "preference.brondel" and merged
// into the tuning preferences when the role is set.
#pragma once

#include <cstdint>
#include <string>

struct mx_variant_s;
struct mx_cell;

struct mx_tuning_row {
  const char* section;
  const char* key;
  int32_t min;  // INT32_MIN: no lower bound
  int32_t max;  // INT32_MAX: no upper bound
};

// 39 rows, ended by a row without a key.
extern const mx_tuning_row mx_tuning_table[];
uint32_t mx_tuning_table_size();
const mx_tuning_row* mx_tuning_row_find(const char* section, const char* key);
// v itself when it is -1 (unset) or inside the row's bounds, else the nearest bound.
int32_t mx_tuning_clamp(const mx_tuning_row* row, int32_t v);

// The loaded configuration of a role configuration text; null when the text is not JSON, has
// no "data" object or no "data"."conf" array. `error` receives the reason.
mx_variant_s* mx_brondel_parse(const char* text, std::string* error);
mx_variant_s* mx_brondel_parse_file(const char* path, std::string* error);
// The configuration used when the application's own file can't be parsed.
mx_variant_s* mx_brondel_builtin();

// Watchers and role value.
int32_t pref_set_brondel_config(void* context, void* data);
int32_t pref_set_role(void* context, void* data);
int32_t mx_brondel_tuning_watcher(void* context, void* data);
int32_t mx_brondel_role_value(mx_cell* brondel, const char* role, const char* name);

// Class "brondel-config".
extern const struct mx_cell_class mx_brondel_config_class;
// The delay between the last tuning change and "s_update", in microseconds (500,000).
void mx_brondel_set_update_delay_us(int64_t delay);
