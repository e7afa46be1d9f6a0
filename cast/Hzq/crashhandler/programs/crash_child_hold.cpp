// A library whose constructor never returns: loading it holds the dynamic loader's lock for
// as long as the process lives. crash_child loads it in a thread of its own, then crashes.
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void holdTheLoader() {
  const char* fd = std::getenv("HZQ_HOLD_FD");
  if (!fd)
    return;
  char byte = 1;
  if (write(std::atoi(fd), &byte, 1) != 1)
    return;
  for (;;)
    pause();
}

}  // namespace
