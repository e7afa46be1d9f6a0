// The kind of a file, from its extension.
#pragma once

#include <QString>

enum class ZV_FileType { Image, Video, Audio, Word, Excel, PPT, Pdf, Txt, Html, Zip, Unknow };

// "ZV_FileType.Image" and so on.
QString toString(ZV_FileType type);
