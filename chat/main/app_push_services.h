// The receive side's and the notifications' neighbours as this client has
// them: the synchronisation's refreshes, the card manager's names, the
// in-memory notification settings and the mute switches.
#pragma once

// Installs the services and starts the synchronisation after every IM login
// of the main window.
void installAppPushServices();
