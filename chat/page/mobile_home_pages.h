// The mobile home's pages reached by route (the home page with its tabs, the
// conversation list, the workbench, the door card, the Wi-Fi connector, the
// unread messages) and the conversation page, attached at the root's start.
// The desktop opens only the conversation page, over its home (the bridge's
// conversation and share requests).
#pragma once

void registerMobileHomePages();
