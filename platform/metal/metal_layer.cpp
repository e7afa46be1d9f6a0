#include "platform/metal/metal_layer.h"

namespace platform::metal {

Device* CreateSystemDefaultDevice() {
  return nullptr;
}

}  // namespace platform::metal
