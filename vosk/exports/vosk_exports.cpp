// The exported functions live in the core archive; this unit only makes the library.
#include "vosk/include/vosk/vosk.h"
