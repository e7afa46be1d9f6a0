// The receiver's device id: six hexadecimal pairs made from the process's first call time.
#pragma once

#include <string>

namespace vosk::SystemUtils {

std::string getMacAddress();  // "%02X:%02X:%02X:%02X:%02X:%02X", stable for the process
std::string getMacAddressWithoutColons();
// The id for a given time in milliseconds since 1970: its six lowest bytes, lowest first.
std::string macAddressFromMillis(unsigned long long millis);

}  // namespace vosk::SystemUtils
