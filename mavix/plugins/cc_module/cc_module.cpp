// The module "cc_module": the congestion controllers, registered when the engine opens its
// modules.
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "plugins/cc_module/mx_gcc.h"
#include "plugins/cc_module/mx_mbbr.h"

namespace {

int32_t cc_module_open() {
  if (mx_cell_class_register(&mx_gcc_class) != 0)
    return MX_EFAIL;
  return mx_cell_class_register(&mx_mbbr_class);
}

void cc_module_close() {}

mx_module g_cc_module = {
    "cc_module",    nullptr,        "congestion control module for mavix", "", 0,
    cc_module_open, cc_module_close};

__attribute__((constructor)) void install_cc_module() {
  mx_module_install(&g_cc_module);
}

}  // namespace
