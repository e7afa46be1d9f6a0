// The raw display sink class and the two modules of its library.
#pragma once

#include "core/mx_module.h"

extern const mx_cell_class mx_display_raw_class;
extern mx_module mx_av_renderer_module;
extern mx_module mx_codecs_module;
