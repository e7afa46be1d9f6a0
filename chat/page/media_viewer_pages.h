// The media viewers' and web page's routes, attached at the root's start.
#pragma once

void registerMediaViewerPages();
