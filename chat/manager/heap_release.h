// Handing freed heap back to the system after a large one-off step (the
// offline history, the organisation): glibc keeps the pages of many small
// freed blocks otherwise, for the rest of the session.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

inline void releaseFreedHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
