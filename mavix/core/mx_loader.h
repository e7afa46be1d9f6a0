// "driver.loader": tracks background jobs of cells and tells through its property "loader_done"
// when all have finished (0), while they run (-100), or that one failed (-120).
#pragma once

#include <cstdint>

#include "core/mx_cell.h"

struct mx_property;

struct mx_loader {
  mx_cell* cell;
  mx_property* loader_done;
  mx_slist* jobs;  // of mx_cell
  int32_t result;  // 0 or -120
};

extern const mx_cell_class mx_loader_class;
