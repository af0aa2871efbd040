# Writes the certificate files the certstore tests offer the tool, into
# the directory argv[1]. RSA keys, as the stores hold.
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
d = sys.argv[1]
utc = datetime.timezone.utc
now = datetime.datetime.now(utc)
day = datetime.timedelta(days=1)
def key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)
def cert(cn, subject_key, signer, nb, na, issuer=None):
    name = lambda n: x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, n)])
    return (x509.CertificateBuilder().subject_name(name(cn)).issuer_name(name(issuer or cn))
            .public_key(subject_key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(nb).not_valid_after(na).sign(signer, hashes.SHA256()))
def pem(c):
    return c.public_bytes(serialization.Encoding.PEM)
def keypem(k, password=None):
    enc = serialization.BestAvailableEncryption(password) if password else serialization.NoEncryption()
    return k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, enc)
def write(name, data):
    open(d + '/' + name, 'wb').write(data)
a, b, c = key(), key(), key()
good = cert('imported good', a, a, now - day, now + 400 * day)
expired = cert('imported expired', b, b, now - 30 * day, now - day)
badsig = cert('imported imposter', c, b, now - day, now + 30 * day)
peer = cert('peer one', b, b, now - day, now + 30 * day)
peer2 = cert('peer two', c, c, now - day, now + 30 * day)
write('good.pem', pem(good) + keypem(a))
write('expired.pem', pem(expired) + keypem(b))
write('badsig.pem', pem(badsig) + keypem(c))
write('cert_only.pem', pem(good))
write('key_only.pem', keypem(a))
write('mismatch.pem', pem(good) + keypem(b))
write('encrypted_key.pem', pem(good) + keypem(a, b'fixture-pass'))
write('good.der', good.public_bytes(serialization.Encoding.DER))
write('expired.der', expired.public_bytes(serialization.Encoding.DER))
write('peers.pem', pem(peer) + pem(peer2))
write('mixed.pem', pem(peer) + pem(expired) + pem(badsig))
# Edges of the day count: ten days and a half left, and ended an hour ago.
hour = datetime.timedelta(hours=1)
write('ten_and_a_half_days.pem', pem(cert('imported edge', a, a, now - day, now + 10 * day + 12 * hour)) + keypem(a))
write('ended_an_hour_ago.pem', pem(cert('imported just ended', a, a, now - 30 * day, now - hour)) + keypem(a))
# Names that would drive a terminal: a window title (OSC), colour and
# screen codes, CR/LF that fake a row, DEL and a C1 CSI.
hostile = '\x1b]0;owned\x07\x1b[31mred\r\nfake row\x7f\u009b2J'
comment = b'note\x1b[2J\r\nCERTSTORE OK'
hostile_cert = (x509.CertificateBuilder()
    .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, hostile)]))
    .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, hostile)]))
    .public_key(a.public_key()).serial_number(x509.random_serial_number())
    .not_valid_before(now - day).not_valid_after(now + 400 * day)
    .add_extension(x509.SubjectAlternativeName([
        x509.DNSName('dns\x1b[2J.example\r\n'),
        x509.UniformResourceIdentifier('urn:x\x1b]0;t\x07\n')]), critical=False)
    # The Netscape comment, an IA5String.
    .add_extension(x509.UnrecognizedExtension(x509.ObjectIdentifier('2.16.840.1.113730.1.13'),
                                              b'\x16' + bytes([len(comment)]) + comment), critical=False)
    .sign(a, hashes.SHA256()))
write('hostile.pem', pem(hostile_cert) + keypem(a))
# Not valid for ten days yet; a key of none of the certificates above but
# expired.pem's; and a certificate that ended more than its lifetime ago.
write('not_yet_valid.pem', pem(cert('imported later', a, a, now + 10 * day, now + 400 * day)) + keypem(a))
write('other_key.pem', keypem(b))
write('long_expired.pem', pem(cert('imported long ago', a, a, datetime.datetime(2001, 1, 1, tzinfo=utc),
                                   datetime.datetime(2002, 1, 1, tzinfo=utc))) + keypem(a))
write('not_a_cert.txt', b'hello, this is no certificate\n')
print('OK')
# Counts of one: a day and a half left, and a certificate with one further
# certificate (its key is key_only.pem).
write('day_and_a_half.pem', pem(cert('imported soon', a, a, now - day, now + day + 12 * hour)) + keypem(a))
write('one_further.pem', pem(good) + pem(peer))
