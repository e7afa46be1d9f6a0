#include "platform/channel/codec.h"

#include <QStringDecoder>
#include <QVariantHash>
#include <QVariantMap>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <limits>

namespace platform::channel::codec {
namespace {

enum Type : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Deep enough for any real message, shallow enough that hostile input cannot
// exhaust the stack.
constexpr int kMaxDepth = 256;

class Writer {
 public:
  QByteArray out;

  void byte(std::uint8_t b) { out.append(static_cast<char>(b)); }
  template <class T>
  void raw(T v) {
    T le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
  }
  void size(qsizetype n) {
    if (n < 0 || static_cast<quint64>(n) > std::numeric_limits<std::uint32_t>::max())
      throw CodecError("value too large to encode");
    if (n < 254) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(254);
      raw<std::uint16_t>(static_cast<std::uint16_t>(n));
    } else {
      byte(255);
      raw<std::uint32_t>(static_cast<std::uint32_t>(n));
    }
  }
  void align(int a) {
    while (out.size() % a != 0)
      byte(0);
  }
  void float64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    raw<std::uint64_t>(bits);
  }
  void float32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    raw<std::uint32_t>(bits);
  }

  void value(const QVariant& v, int depth) {
    if (depth > kMaxDepth)
      throw CodecError("value nested too deeply to encode");
    if (!v.isValid() || v.typeId() == QMetaType::Nullptr) {
      byte(kNull);
      return;
    }
    const QMetaType t = v.metaType();
    switch (t.id()) {
      case QMetaType::Bool:
        byte(v.toBool() ? kTrue : kFalse);
        return;
      case QMetaType::Int:
      case QMetaType::Short:
      case QMetaType::UShort:
      case QMetaType::Char:
      case QMetaType::SChar:
      case QMetaType::UChar:
        byte(kInt32);
        raw<std::int32_t>(v.toInt());
        return;
      case QMetaType::UInt:
      case QMetaType::Long:
      case QMetaType::LongLong:
        byte(kInt64);
        raw<std::int64_t>(v.toLongLong());
        return;
      case QMetaType::ULong:
      case QMetaType::ULongLong: {
        qulonglong u = v.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
          throw CodecError("unsigned integer too large for int64");
        byte(kInt64);
        raw<std::int64_t>(static_cast<std::int64_t>(u));
        return;
      }
      case QMetaType::Double:
      case QMetaType::Float:
        byte(kFloat64);
        align(8);
        float64(v.toDouble());
        return;
      case QMetaType::QString: {
        QByteArray utf8 = v.toString().toUtf8();
        byte(kString);
        size(utf8.size());
        out.append(utf8);
        return;
      }
      case QMetaType::QByteArray: {
        QByteArray b = v.toByteArray();
        byte(kUint8List);
        size(b.size());
        out.append(b);
        return;
      }
      case QMetaType::QVariantList:
      case QMetaType::QStringList: {
        QVariantList list = v.toList();
        byte(kList);
        size(list.size());
        for (const QVariant& e : list)
          value(e, depth + 1);
        return;
      }
      case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        byte(kMap);
        size(m.size());
        for (auto it = m.begin(); it != m.end(); ++it) {
          value(it.key(), depth + 1);
          value(it.value(), depth + 1);
        }
        return;
      }
      case QMetaType::QVariantHash: {
        const QVariantHash m = v.toHash();
        byte(kMap);
        size(m.size());
        for (auto it = m.begin(); it != m.end(); ++it) {
          value(it.key(), depth + 1);
          value(it.value(), depth + 1);
        }
        return;
      }
      default:
        break;
    }
    if (t == QMetaType::fromType<QList<qint32>>()) {
      const auto l = v.value<QList<qint32>>();
      byte(kInt32List);
      size(l.size());
      align(4);
      for (qint32 x : l)
        raw<std::int32_t>(x);
    } else if (t == QMetaType::fromType<QList<qint64>>()) {
      const auto l = v.value<QList<qint64>>();
      byte(kInt64List);
      size(l.size());
      align(8);
      for (qint64 x : l)
        raw<std::int64_t>(x);
    } else if (t == QMetaType::fromType<QList<double>>()) {
      const auto l = v.value<QList<double>>();
      byte(kFloat64List);
      size(l.size());
      align(8);
      for (double x : l)
        float64(x);
    } else if (t == QMetaType::fromType<QList<float>>()) {
      const auto l = v.value<QList<float>>();
      byte(kFloat32List);
      size(l.size());
      align(4);
      for (float x : l)
        float32(x);
    } else if (t == QMetaType::fromType<AnyKeyMap>()) {
      const auto m = v.value<AnyKeyMap>();
      byte(kMap);
      size(m.entries.size());
      for (const auto& [k, val] : m.entries) {
        value(k, depth + 1);
        value(val, depth + 1);
      }
    } else if (t == QMetaType::fromType<std::nullptr_t>()) {
      byte(kNull);
    } else {
      throw CodecError(std::string("cannot encode a value of type ") +
                       (t.name() ? t.name() : "unknown"));
    }
  }
};

class Reader {
 public:
  explicit Reader(const QByteArray& d) : data_(d) {}

  bool atEnd() const { return pos_ == data_.size(); }
  qsizetype pos() const { return pos_; }

  void need(qsizetype n) const {
    if (n < 0 || data_.size() - pos_ < n)
      throw CodecError("truncated input at offset " + std::to_string(pos_));
  }
  std::uint8_t byte() {
    need(1);
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  template <class T>
  T raw() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, data_.constData() + pos_, sizeof v);
    pos_ += sizeof v;
    return qFromLittleEndian(v);
  }
  qsizetype size() {
    std::uint8_t b = byte();
    if (b < 254)
      return b;
    if (b == 254)
      return raw<std::uint16_t>();
    return static_cast<qsizetype>(raw<std::uint32_t>());
  }
  void align(int a) {
    qsizetype pad = (a - pos_ % a) % a;
    need(pad);
    pos_ += pad;
  }
  double float64() {
    std::uint64_t bits = raw<std::uint64_t>();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  float float32() {
    std::uint32_t bits = raw<std::uint32_t>();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // A count of elements of at least `minBytes` each must fit in what is left,
  // so a forged count cannot make us reserve gigabytes.
  qsizetype count(qsizetype minBytes) {
    qsizetype n = size();
    if (n > (data_.size() - pos_) / minBytes)
      throw CodecError("element count " + std::to_string(n) + " exceeds the input at offset " +
                       std::to_string(pos_));
    return n;
  }

  QVariant value(int depth) {
    if (depth > kMaxDepth)
      throw CodecError("input nested deeper than " + std::to_string(kMaxDepth));
    const qsizetype at = pos_;
    const std::uint8_t type = byte();
    switch (type) {
      case kNull:
        return QVariant();
      case kTrue:
        return QVariant(true);
      case kFalse:
        return QVariant(false);
      case kInt32:
        return QVariant(static_cast<int>(raw<std::int32_t>()));
      case kInt64:
        return QVariant(static_cast<qlonglong>(raw<std::int64_t>()));
      case kFloat64:
        align(8);
        return QVariant(float64());
      case kString: {
        qsizetype n = size();
        need(n);
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString s = dec(QByteArrayView(data_.constData() + pos_, n));
        if (dec.hasError())
          throw CodecError("invalid UTF-8 in string at offset " + std::to_string(at));
        pos_ += n;
        return QVariant(s);
      }
      case kUint8List: {
        qsizetype n = size();
        need(n);
        QByteArray b(data_.constData() + pos_, n);
        pos_ += n;
        return QVariant(b);
      }
      case kInt32List: {
        qsizetype n = size();
        align(4);
        need(n * 4);
        QList<qint32> l;
        l.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
          l.append(raw<std::int32_t>());
        return QVariant::fromValue(l);
      }
      case kInt64List: {
        qsizetype n = size();
        align(8);
        need(n * 8);
        QList<qint64> l;
        l.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
          l.append(raw<std::int64_t>());
        return QVariant::fromValue(l);
      }
      case kFloat64List: {
        qsizetype n = size();
        align(8);
        need(n * 8);
        QList<double> l;
        l.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
          l.append(float64());
        return QVariant::fromValue(l);
      }
      case kFloat32List: {
        qsizetype n = size();
        align(4);
        need(n * 4);
        QList<float> l;
        l.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
          l.append(float32());
        return QVariant::fromValue(l);
      }
      case kList: {
        qsizetype n = count(1);
        QVariantList l;
        l.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
          l.append(value(depth + 1));
        return QVariant(l);
      }
      case kMap: {
        qsizetype n = count(2);
        AnyKeyMap any;
        any.entries.reserve(n);
        bool allStrings = true;
        for (qsizetype i = 0; i < n; ++i) {
          QVariant k = value(depth + 1);
          QVariant v = value(depth + 1);
          allStrings = allStrings && k.typeId() == QMetaType::QString;
          any.entries.append({std::move(k), std::move(v)});
        }
        if (!allStrings)
          return QVariant::fromValue(any);
        QVariantMap m;
        for (auto& [k, v] : any.entries)
          m.insert(k.toString(), v);
        return QVariant(m);
      }
      case kLargeInt:
        throw CodecError("unsupported type 5 (large integer) at offset " + std::to_string(at));
      default:
        throw CodecError("unknown type byte " + std::to_string(type) + " at offset " +
                         std::to_string(at));
    }
  }

  void expectEnd() const {
    if (!atEnd())
      throw CodecError("trailing bytes after offset " + std::to_string(pos_));
  }

 private:
  const QByteArray& data_;
  qsizetype pos_ = 0;
};

}  // namespace

QByteArray encode(const QVariant& value) {
  Writer w;
  w.value(value, 0);
  return w.out;
}

QVariant decode(const QByteArray& data) {
  Reader r(data);
  QVariant v = r.value(0);
  r.expectEnd();
  return v;
}

QByteArray encodeMethodCall(const MethodCall& call) {
  Writer w;
  w.value(call.method, 0);
  w.value(call.arguments, 0);
  return w.out;
}

MethodCall decodeMethodCall(const QByteArray& data) {
  Reader r(data);
  QVariant method = r.value(0);
  if (method.typeId() != QMetaType::QString)
    throw CodecError("method call without a method name");
  MethodCall call{method.toString(), r.value(0)};
  r.expectEnd();
  return call;
}

QByteArray encodeSuccess(const QVariant& result) {
  Writer w;
  w.byte(0);
  w.value(result, 0);
  return w.out;
}

QByteArray encodeError(const QString& code, const QString& message, const QVariant& details) {
  Writer w;
  w.byte(1);
  w.value(code, 0);
  w.value(message.isNull() ? QVariant() : QVariant(message), 0);
  w.value(details, 0);
  return w.out;
}

Envelope decodeEnvelope(const QByteArray& data) {
  Reader r(data);
  Envelope e;
  const std::uint8_t flag = r.byte();
  if (flag == 0) {
    e.result = r.value(0);
    r.expectEnd();
    return e;
  }
  if (flag != 1)
    throw CodecError("reply envelope with unknown flag " + std::to_string(flag));
  e.success = false;
  QVariant code = r.value(0);
  QVariant message = r.value(0);
  if (code.typeId() != QMetaType::QString)
    throw CodecError("error reply without an error code");
  if (message.isValid() && message.typeId() != QMetaType::QString)
    throw CodecError("error reply whose message is not a string");
  e.errorCode = code.toString();
  e.errorMessage = message.toString();
  e.errorDetails = r.value(0);
  if (!r.atEnd()) {
    // Some senders add a stack trace (a string or null); nothing else may follow.
    QVariant trace = r.value(0);
    if (trace.isValid() && trace.typeId() != QMetaType::QString)
      throw CodecError("error reply whose stack trace is not a string");
  }
  r.expectEnd();
  return e;
}

}  // namespace platform::channel::codec
