// zorvi: the chat client's runner. One process is one desktop window.
#include "plugin_host.h"

int main(int argc, char** argv) {
  return zorvi::runner::runWindow(argc, argv);
}
