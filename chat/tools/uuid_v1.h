// Version-1 (time-based) UUIDs as 32 lower-case hex digits without dashes: the
// client's message ids, device tokens and generated file names.
#pragma once

#include <QString>

QString uuidV1Hex();
