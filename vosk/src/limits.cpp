#include "vosk/src/limits.h"

namespace vosk {

Limits& limits() {
  static Limits l;
  return l;
}

}  // namespace vosk
