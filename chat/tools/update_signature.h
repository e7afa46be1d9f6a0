// The detached signature of a downloaded installer: SHA-256 over the file's
// bytes, checked with a PEM public key (RSA or EC) through OpenSSL.
#pragma once

#include <QByteArray>
#include <QString>

namespace UpdateSignature {

// Whether `signature` is a valid signature of the file at `path` by `publicKeyPem`.
// An empty or unreadable key, an unreadable file or a wrong signature give
// false, with the reason in `why`.
bool verifyFile(const QString& path,
                const QByteArray& signature,
                const QByteArray& publicKeyPem,
                QString* why);

}  // namespace UpdateSignature
