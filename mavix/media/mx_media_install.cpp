// The media graph's classes and modules join the core's tables when the library loads, before
// any start-up builds the tree ("device" is made of class "device-root" only when it exists).
#include <initializer_list>

#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "device/mx_device.h"
#include "media/mx_channel.h"
#include "media/mx_display_raw.h"

namespace {

__attribute__((constructor)) void install_media_graph() {
  for (const mx_cell_class* cls : {&mx_channel_class, &mx_stream_class, &mx_device_class,
                                   &mx_device_root_class, &mx_device_manager_class})
    mx_cell_builtin_class_install(cls);
  mx_module_install(&mx_av_renderer_module);
  mx_module_install(&mx_codecs_module);
}

}  // namespace
