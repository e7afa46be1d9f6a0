// The mobile account pages' routes (SMS login, privacy, signed-in-on-computer,
// Me and its sub-pages, settings, my files), attached at the root's start.
// The desktop never opens them; they are reached through their route names.
#pragma once

void registerAccountPages();
