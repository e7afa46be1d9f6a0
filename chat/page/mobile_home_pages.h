// The mobile home's pages reached by route (the home page with its tabs, the
// conversation list, the workbench, the door card, the Wi-Fi connector, the
// unread messages), attached at the root's start. The desktop never opens them.
#pragma once

void registerMobileHomePages();
