// The process state that the saver cannot see, kept as ready bytes in two buffers made at
// install: a refresh writes the idle one and then publishes it, the signal handler only reads the
// published one.
#pragma once

#include <cstddef>

namespace hzq::capture {

void prepareSnapshot();
// The published bytes; nothing before prepareSnapshot.
void snapshot(const char** data, size_t* size);
// The module's version text for the handler's session event.
const char* sdkVersionText();

}  // namespace hzq::capture
