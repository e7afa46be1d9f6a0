// Writes one ProtoMessage as the bytes of an IM frame, logging what goes out
// (never the authentication message, and never keys or secrets of headers).
#pragma once

#include <QByteArray>
#include <QString>

namespace zorvi::im {
class ProtoMessage;
}

class PBMessageEnCoder {
 public:
  QByteArray buildPackageForProtoMessage(const zorvi::im::ProtoMessage& message);

  // The readable text of the inner message of a frame for the send log, with the
  // values of key and time headers masked; empty for kinds that are not logged.
  static QString innerMessageLogText(const zorvi::im::ProtoMessage& message);
  // The readable text of a received message's payload by its signal type, with
  // the same masking (the receive log's form).
  static QString maskedText(const zorvi::im::ProtoMessage& message);
};
