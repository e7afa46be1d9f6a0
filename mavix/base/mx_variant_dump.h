// The variant's two serialised forms: JSON text in which every value names its type, and the
// binary dump that begins with "mxbvar00".
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_variant_s;
struct json_t;

void mx_variant_to_json(json_t* json, const mx_variant_s* v);
char* mx_variant_to_json_text(const mx_variant_s* v);  // free with free()
int mx_variant_dump_text(const mx_variant_s* v, char* dst, size_t size);
mx_variant_s* mx_variant_from_text(const char* text);
mx_variant_s* mx_variant_from_json(const json_t* json);

size_t mx_variant_dump_bin(uint8_t** out, const mx_variant_s* v);  // free *out with free()
mx_variant_s* mx_variant_from_dump(const uint8_t* data, size_t len);
