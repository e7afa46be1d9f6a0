#include "plugins/video_coding/video_coding_cells.h"

#include "base/mx_property.h"
#include "core/mx_cell.h"

bool mx_vc_plain_signals(mx_cell* cell) {
  if (!cell)
    return false;
  if (!cell->s_in)
    mx_cell_signal_new(cell, "s_in");
  if (!cell->s_out)
    mx_cell_signal_new(cell, "s_out");
  return cell->s_in && cell->s_out;
}

mx_property* mx_vc_watch_property(mx_cell* cell,
                                  const char* name,
                                  bool dict,
                                  mx_signal_fn fn,
                                  void* context) {
  mx_property* p = mx_cell_property_find(cell, name);
  if (!p) {
    const uint8_t flags = MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE;
    p = dict ? mx_cell_property_new_dict(cell, name, flags)
             : mx_cell_property_new(cell, name, flags);
  }
  if (p)
    mx_property_watch(p, fn, context);
  return p;
}

void mx_vc_unwatch_property(mx_cell* cell, const char* name, mx_signal_fn fn, void* context) {
  if (mx_property* p = mx_cell_property_find(cell, name))
    mx_property_unwatch(p, fn, context);
}

int32_t mx_vc_start_nothing(mx_cell*) {
  return 0;
}

void mx_vc_stop_nothing(mx_cell*) {}
