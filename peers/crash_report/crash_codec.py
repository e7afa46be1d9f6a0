"""Tag-type-value codec and packets of the crash-report exchange, written on its own so that
the module's tests meet an independent reader and writer.

Values are Python objects tagged with the codec type they are written as:
  I(v) integer (compacted), S(b) string (bytes), B(b) byte vector, L([...]) list,
  M({k: v}) map, R([(tag, value), ...]) record.
"""

import gzip
import struct
import zlib

T_INT8, T_INT16, T_INT32, T_INT64, T_FLOAT, T_DOUBLE = 0, 1, 2, 3, 4, 5
T_STR1, T_STR4, T_MAP, T_LIST, T_BEGIN, T_END, T_ZERO, T_BYTES = 6, 7, 8, 9, 10, 11, 12, 13
MAX_STRING = 104857600


class DecodeError(Exception):
    pass


class I(int):
    pass


class S(bytes):
    pass


class B(bytes):
    pass


class L(list):
    pass


class M(dict):
    pass


class R(list):
    """A record: a list of (tag, value) pairs in ascending tag order."""


# ---- writing ----

def _head(out, typ, tag):
    if tag < 15:
        out.append((tag << 4) | typ)
    else:
        out += bytes([0xF0 | typ, tag])


def write_int(out, v, tag):
    if v == 0:
        _head(out, T_ZERO, tag)
    elif -128 <= v <= 127:
        _head(out, T_INT8, tag)
        out += struct.pack(">b", v)
    elif -32768 <= v <= 32767:
        _head(out, T_INT16, tag)
        out += struct.pack(">h", v)
    elif -2**31 <= v < 2**31:
        _head(out, T_INT32, tag)
        out += struct.pack(">i", v)
    else:
        _head(out, T_INT64, tag)
        out += struct.pack(">q", v)


def write(out, value, tag):
    if isinstance(value, R):
        _head(out, T_BEGIN, tag)
        for t, v in value:
            write(out, v, t)
        out.append(T_END)
    elif isinstance(value, B):
        _head(out, T_BYTES, tag)
        out.append(0x00)
        write_int(out, len(value), 0)
        out += value
    elif isinstance(value, (S, bytes)):
        if len(value) > MAX_STRING:
            raise DecodeError("string too long")
        if len(value) <= 255:
            _head(out, T_STR1, tag)
            out.append(len(value))
        else:
            _head(out, T_STR4, tag)
            out += struct.pack(">I", len(value))
        out += value
    elif isinstance(value, M):
        _head(out, T_MAP, tag)
        write_int(out, len(value), 0)
        for k in sorted(value):
            write(out, k, 0)
            write(out, value[k], 1)
    elif isinstance(value, L):
        _head(out, T_LIST, tag)
        write_int(out, len(value), 0)
        for e in value:
            write(out, e, 0)
    elif isinstance(value, int):
        write_int(out, int(value), tag)
    else:
        raise TypeError("cannot write %r" % (value,))


def encode_record_fields(fields):
    out = bytearray()
    for t, v in fields:
        write(out, v, t)
    return bytes(out)


# ---- reading: a generic parse of every field into (tag, type, value) ----

class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise DecodeError("overflow")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def head(self):
        b = self.take(1)[0]
        typ, tag = b & 0x0F, b >> 4
        if tag == 15:
            tag = self.take(1)[0]
        return typ, tag

    def at_end(self):
        return self.pos >= len(self.data)

    def int_value(self, typ):
        if typ == T_ZERO:
            return 0
        fmt = {T_INT8: ">b", T_INT16: ">h", T_INT32: ">i", T_INT64: ">q"}.get(typ)
        if fmt is None:
            raise DecodeError("not an integer: type %d" % typ)
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))[0]

    def count(self):
        typ, tag = self.head()
        if tag != 0:
            raise DecodeError("count with tag %d" % tag)
        n = self.int_value(typ)
        if n < 0:
            raise DecodeError("negative count")
        return n

    def value(self, typ, depth=0):
        if depth > 64:
            raise DecodeError("too deep")
        if typ in (T_INT8, T_INT16, T_INT32, T_INT64, T_ZERO):
            return I(self.int_value(typ))
        if typ == T_FLOAT:
            return struct.unpack(">f", self.take(4))[0]
        if typ == T_DOUBLE:
            return struct.unpack(">d", self.take(8))[0]
        if typ == T_STR1:
            return S(self.take(self.take(1)[0]))
        if typ == T_STR4:
            n = struct.unpack(">I", self.take(4))[0]
            if n > MAX_STRING:
                raise DecodeError("string too long")
            return S(self.take(n))
        if typ == T_MAP:
            m = M()
            for _ in range(self.count()):
                kt, ktag = self.head()
                k = self.value(kt, depth + 1)
                vt, vtag = self.head()
                v = self.value(vt, depth + 1)
                if ktag != 0 or vtag != 1:
                    raise DecodeError("map entry tags %d/%d" % (ktag, vtag))
                m.setdefault(bytes(k) if isinstance(k, bytes) else k, v)
            return m
        if typ == T_LIST:
            items = L()
            for _ in range(self.count()):
                et, _etag = self.head()
                items.append(self.value(et, depth + 1))
            return items
        if typ == T_BEGIN:
            fields = R()
            while True:
                ft, ftag = self.head()
                if ft == T_END:
                    return fields
                fields.append((ftag, self.value(ft, depth + 1)))
        if typ == T_BYTES:
            inner, _ = self.head()
            if inner != T_INT8:
                raise DecodeError("byte array inner type %d" % inner)
            return B(self.take(self.count()))
        raise DecodeError("invalid type %d" % typ)

    def fields(self):
        """Every top-level field up to the end of the bytes."""
        out = R()
        while not self.at_end():
            typ, tag = self.head()
            if typ == T_END:
                raise DecodeError("record end at top level")
            out.append((tag, self.value(typ)))
        return out


def parse_fields(data):
    return dict(Reader(data).fields())


def parse_record_value(data):
    """A value stored as a record field at tag 0."""
    r = Reader(data)
    typ, tag = r.head()
    if typ != T_BEGIN or tag != 0:
        raise DecodeError("not a record at tag 0")
    return dict(r.value(typ))


# ---- payload protection ----

def _des(key_text):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key = key_text.encode("utf-8")[:8]
    if len(key) < 8:
        raise ValueError("key text shorter than 8 bytes")
    return Cipher(algorithms.TripleDES(key), modes.CBC(key))


def seal(plain, key_text):
    """DES of the padded gzip of `plain`. The gzip header's time is 0, so one input always
    seals to the same bytes: a reply opened under a wrong key then fails the same way in
    every run (DES without a check passes its padding test by chance for some inputs)."""
    from cryptography.hazmat.primitives import padding
    p = padding.PKCS7(64).padder()
    data = p.update(gzip.compress(plain, mtime=0)) + p.finalize()
    e = _des(key_text).encryptor()
    return e.update(data) + e.finalize()


def unseal(sealed, key_text):
    from cryptography.hazmat.primitives import padding
    d = _des(key_text).decryptor()
    padded = d.update(sealed) + d.finalize()
    u = padding.PKCS7(64).unpadder()
    zipped = u.update(padded) + u.finalize()
    return zlib.decompressobj(47).decompress(zipped)


# ---- packets ----

def encode_packet(attributes, servant=b"HzqServer", func=b"sync", request_id=0):
    """attributes: {name: {type name: record bytes (begin .. end)}}"""
    data = M({S(k): M({S(t): B(v) for t, v in inner.items()}) for k, inner in attributes.items()})
    buf = bytearray()
    write(buf, data, 0)
    fields = [(1, I(2)), (2, I(0)), (3, I(0)), (4, I(request_id)), (5, S(servant)),
              (6, S(func)), (7, B(bytes(buf))), (8, I(0)), (9, M()), (10, M())]
    body = encode_record_fields(fields)
    return struct.pack(">I", len(body) + 4) + body


def decode_packet(data):
    if len(data) < 4:
        raise DecodeError("packet too short")
    header = parse_fields(data[4:])
    for tag in (1, 4, 5, 6, 7):
        if tag not in header:
            raise DecodeError("header field %d missing" % tag)
    attrs = Reader(bytes(header[7]))
    typ, tag = attrs.head()
    if typ != T_MAP or tag != 0:
        raise DecodeError("attribute map missing")
    store = attrs.value(typ)
    return header, {bytes(k): {bytes(t): bytes(v) for t, v in inner.items()}
                    for k, inner in store.items()}


def record_bytes(fields):
    out = bytearray()
    write(out, R(fields), 0)
    return bytes(out)
