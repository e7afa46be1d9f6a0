// The cell "driver.hwcodec-config": its property "hw-config-update" carries the four hardware
// adapter switches as the VA probe found them, for the video-coding driver to watch.
#pragma once

#include <cstdint>

struct mx_cell;
struct mx_variant_s;

// Creates the cell under `driver` (the probe runs here, once per process); 0 or the cell error.
int32_t mx_hwcodec_config_create(mx_cell* driver);

// {"adapter-avchw-dec", "adapter-avchw-enc", "adapter-hevchw-dec", "adapter-hevchw-enc"} of the
// probe's result: a new dictionary.
mx_variant_s* mx_hwcodec_config_value();
