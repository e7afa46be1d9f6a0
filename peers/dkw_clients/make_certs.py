"""Makes the certificates of the TLS client's certificate table into DIR: a
trusted CA (DIR/ca.pem), a CA no client trusts, and for every case a folder
DIR/<case> holding server.pem and server.key. Uses python3-cryptography.

  good         signed by the CA, subjectAltNames localhost and 127.0.0.1
  untrusted    the same names, signed by the other CA
  expired      signed by the CA, valid until yesterday
  not-yet      signed by the CA, valid from tomorrow
  cn-only      common name 127.0.0.1 / localhost, no subjectAltName at all
  cn-not-san   common name localhost, subjectAltName other.example only
  wrong-name   subjectAltNames other.example and 10.9.8.7
  self-signed  a leaf that signs itself
Prints "DONE" when everything is written."""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
DAY = datetime.timedelta(days=1)


def key():
    return ec.generate_private_key(ec.SECP256R1())


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def make_ca(cn):
    k = key()
    cert = (x509.CertificateBuilder()
            .subject_name(name(cn)).issuer_name(name(cn))
            .public_key(k.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                         False), critical=True)
            .sign(k, hashes.SHA256()))
    return k, cert


def alt_names(names):
    out = []
    for n in names:
        try:
            out.append(x509.IPAddress(ipaddress.ip_address(n)))
        except ValueError:
            out.append(x509.DNSName(n))
    return out


def leaf(issuer_key, issuer_cert, cn, sans, before, after, self_signed=False):
    k = key()
    b = (x509.CertificateBuilder()
         .subject_name(name(cn))
         .issuer_name(name(cn) if self_signed else issuer_cert.subject)
         .public_key(k.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(before).not_valid_after(after)
         .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True))
    if sans:
        b = b.add_extension(x509.SubjectAlternativeName(alt_names(sans)), critical=False)
    return k, b.sign(k if self_signed else issuer_key, hashes.SHA256())


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o600)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ca_key, ca = make_ca("table test CA")
    other_key, other = make_ca("table other CA")
    write(os.path.join(out, "ca.pem"), pem(ca))
    names = ["localhost", "127.0.0.1"]
    cases = {
        "good": (ca_key, ca, "server", names, NOW - DAY, NOW + 10 * DAY, False),
        "untrusted": (other_key, other, "server", names, NOW - DAY, NOW + 10 * DAY, False),
        "expired": (ca_key, ca, "server", names, NOW - 10 * DAY, NOW - DAY, False),
        "not-yet": (ca_key, ca, "server", names, NOW + DAY, NOW + 10 * DAY, False),
        "cn-only": (ca_key, ca, "localhost", [], NOW - DAY, NOW + 10 * DAY, False),
        "cn-not-san": (ca_key, ca, "localhost", ["other.example"], NOW - DAY, NOW + 10 * DAY,
                       False),
        "wrong-name": (ca_key, ca, "server", ["other.example", "10.9.8.7"], NOW - DAY,
                       NOW + 10 * DAY, False),
        "self-signed": (None, None, "localhost", names, NOW - DAY, NOW + 10 * DAY, True),
    }
    for case, args in cases.items():
        k, cert = leaf(*args)
        d = os.path.join(out, case)
        os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "server.pem"), pem(cert))
        write(os.path.join(d, "server.key"),
              k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption()))
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
