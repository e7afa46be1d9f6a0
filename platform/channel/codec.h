// The standard method codec: a compact, type-preserving binary encoding of
// null, bool, int32, int64, double, string, byte buffers, typed number lists,
// lists and maps, plus the method-call and reply envelopes built on it.
//
// Values are QVariants:
//   null            <-> invalid QVariant (std::nullptr_t encodes as null too)
//   bool            <-> bool
//   int32           <-> int          (also encoded from short/char types)
//   int64           <-> qlonglong    (also encoded from long, uint, qulonglong < 2^63)
//   double          <-> double       (float encodes as double)
//   string (UTF-8)  <-> QString
//   byte buffer     <-> QByteArray
//   int32/int64/float32/float64 lists <-> QList<qint32>/QList<qint64>/QList<float>/QList<double>
//   list            <-> QVariantList (QStringList encodes as a list of strings)
//   map             <-> QVariantMap when every key is a string, else AnyKeyMap
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QVariant>

#include <stdexcept>
#include <string>

namespace platform::channel {

// A map whose keys are not all strings, in wire order.
struct AnyKeyMap {
  QList<QPair<QVariant, QVariant>> entries;
  bool operator==(const AnyKeyMap& o) const { return entries == o.entries; }
};

// Input that is not a valid encoding, or a value the codec cannot carry.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MethodCall {
  QString method;
  QVariant arguments;
};

// The decoded reply envelope.
struct Envelope {
  bool success = true;
  QVariant result;       // when success
  QString errorCode;     // otherwise
  QString errorMessage;  // may be empty (null on the wire)
  QVariant errorDetails;
};

namespace codec {

QByteArray encode(const QVariant& value);
// The one value in `data`; trailing bytes are an error.
QVariant decode(const QByteArray& data);

QByteArray encodeMethodCall(const MethodCall& call);
MethodCall decodeMethodCall(const QByteArray& data);

QByteArray encodeSuccess(const QVariant& result);
QByteArray encodeError(const QString& code, const QString& message, const QVariant& details);
// An empty reply means "not implemented" and is not decoded here.
Envelope decodeEnvelope(const QByteArray& data);

}  // namespace codec
}  // namespace platform::channel

Q_DECLARE_METATYPE(platform::channel::AnyKeyMap)
