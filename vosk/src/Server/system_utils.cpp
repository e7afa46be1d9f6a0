#include "vosk/src/Server/system_utils.h"

#include <chrono>
#include <cstdio>

namespace vosk::SystemUtils {

std::string macAddressFromMillis(unsigned long long millis) {
  unsigned b[6];
  for (int i = 0; i < 6; ++i)
    b[i] = static_cast<unsigned>((millis >> (8 * i)) & 0xFF);
  char out[18];
  std::snprintf(out, sizeof out, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return out;
}

std::string getMacAddress() {
  static const std::string id = macAddressFromMillis(
      static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()));
  return id;
}

std::string getMacAddressWithoutColons() {
  std::string id = getMacAddress();
  std::string out;
  for (char c : id)
    if (c != ':')
      out += c;
  return out;
}

}  // namespace vosk::SystemUtils
