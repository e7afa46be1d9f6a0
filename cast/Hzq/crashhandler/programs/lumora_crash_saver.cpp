// lumora_crash_saver: started by the crash module at install, it turns the program's raw crash
// collection into a stored record while the crashed program waits.
#include <cstdlib>
#include <string>

#include "crash/hzq_crash_saver.h"
#include "util/hzq_settings.h"

int main(int argc, char** argv) {
  if (argc != 5)
    return 2;
  int fd = std::atoi(argv[1]);
  hzq::moduleSettings().moduleFolder = argv[2];
  hzq::moduleSettings().bundleId = argv[3];
  return hzqRunCrashSaver(fd, argv[4]);
}
