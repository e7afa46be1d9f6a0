// The developer override file "mavix.conf": sections that replace start-up entries ("startup"),
// join entries ("start_channel") and preferences ("preference"). It is read only from the
// engine's own configuration folder, and only when the build or the host allows overrides, so
// a normal run never has its endpoints re-pointed by a stray file.
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_variant_s;

// "$XDG_CONFIG_HOME/mavix", else "$HOME/.config/mavix"; false when neither is known.
bool mx_local_config_dir(char* out, size_t size);
// Overrides are allowed in builds made with MAVIX_LOCAL_CONFIG, or when the host's start-up
// dictionary has "local-config" true.
bool mx_local_config_allowed(const mx_variant_s* startup);
// The parsed "<config folder>/mavix.conf" (owned), or null when not allowed or not usable.
mx_variant_s* mx_local_config_load(const mx_variant_s* startup);
// Parses one file: the text from its first "{" to its last "}" as one JSON object.
mx_variant_s* mx_local_config_load_file(const char* path);
// Copies every entry of source into target; -104 when either is not a dictionary.
int32_t mx_vdict_merge(const mx_variant_s* source, mx_variant_s* target);
// Sets each "preference." entry as that property; -104 when the argument is not a dictionary.
int32_t mx_local_config_apply(const mx_variant_s* preferences);
// The same through a given property setter (the path front in the engine).
using mx_local_config_set_fn = int32_t (*)(const char* path, mx_variant_s* value);
int32_t mx_local_config_apply_with(const mx_variant_s* preferences, mx_local_config_set_fn set);
