// Every window of the client shows others' words as plain text: the switch is installed with the
// application object, in the program and in every test that loads the library alike.
#include "platform/plaintext/plain_text.h"

#include <QCoreApplication>

namespace {

void installPlainLabels() {
  platform::plaintext::install();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installPlainLabels)
