// Writes a zip archive of local files (deflated, with their modification times).
#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace ZipWriter {

// One entry: its name inside the archive and the file it is read from.
using Entry = QPair<QString, QString>;

// Writes `entries` in order to a new archive at `zipPath` (replacing a file
// there). On failure nothing is left at `zipPath` and `error` says why.
bool write(const QString& zipPath, const QList<Entry>& entries, QString* error);

}  // namespace ZipWriter
