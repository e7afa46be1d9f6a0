// The mobile home's pages reached by route (the door card, the Wi-Fi connector,
// the unread messages, the workbench), attached at the root's start. The desktop never opens
// them.
#pragma once

void registerMobileHomePages();
