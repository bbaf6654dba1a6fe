#!/usr/bin/env python3
"""Signs a file the way the publishing tool does: ECDSA P-256 over SHA-256, written as the
64 raw bytes r || s (32 big-endian bytes each) that the patcher verifies.

  sign-rs.py KEY.pem INPUT OUTPUT     sign INPUT with the private key, write r||s to OUTPUT
  sign-rs.py --public-hex KEY.pem     print the key's public point X||Y as 128 hex characters

openssl does the cryptography; this script only converts its DER forms.
"""

import argparse
import os
import subprocess
import sys
import tempfile

COORDINATE_SIZE = 32
# SubjectPublicKeyInfo of a P-256 key: id-ecPublicKey with prime256v1, then 04 || X || Y.
P256_SPKI_PREFIX = bytes.fromhex(
    "3059301306072a8648ce3d020106082a8648ce3d030107034200")


class SignError(Exception):
    pass


def read_der(data, offset, expected_tag):
    """Returns (content, next offset) of the DER element at offset with the given tag."""
    if offset + 2 > len(data) or data[offset] != expected_tag:
        raise SignError("unexpected DER element at offset %d" % offset)
    length = data[offset + 1]
    offset += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 2 or offset + count > len(data):
            raise SignError("unsupported DER length")
        length = int.from_bytes(data[offset:offset + count], "big")
        offset += count
    if offset + length > len(data):
        raise SignError("truncated DER element")
    return data[offset:offset + length], offset + length


def der_to_rs(der):
    """ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER } -> r || s, 32 bytes each."""
    sequence, end = read_der(der, 0, 0x30)
    if end != len(der):
        raise SignError("trailing bytes after the signature")
    parts = []
    offset = 0
    for _ in range(2):
        integer, offset = read_der(sequence, offset, 0x02)
        if not integer or integer[0] & 0x80:
            raise SignError("signature integer is empty or negative")
        value = integer.lstrip(b"\x00")
        if len(value) > COORDINATE_SIZE:
            raise SignError("signature integer longer than 32 bytes: not a P-256 signature")
        parts.append(value.rjust(COORDINATE_SIZE, b"\x00"))
    if offset != len(sequence):
        raise SignError("trailing bytes inside the signature")
    return parts[0] + parts[1]


def openssl(*arguments, stdin=None):
    result = subprocess.run(["openssl", *arguments], input=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise SignError("openssl %s failed: %s" % (arguments[0],
                        result.stderr.decode(errors="replace").strip()))
    return result.stdout


def public_point(key_path):
    """The 64 bytes X || Y of the key's public point; refuses any key that is not P-256."""
    spki = openssl("pkey", "-in", key_path, "-pubout", "-outform", "DER")
    if len(spki) != len(P256_SPKI_PREFIX) + 1 + 2 * COORDINATE_SIZE \
            or not spki.startswith(P256_SPKI_PREFIX) \
            or spki[len(P256_SPKI_PREFIX)] != 0x04:
        raise SignError("%s is not an ECDSA P-256 key" % key_path)
    return spki[-2 * COORDINATE_SIZE:]


def sign(key_path, input_path, output_path):
    public_point(key_path)
    with open(input_path, "rb") as source:
        message = source.read()
    der = openssl("dgst", "-sha256", "-sign", key_path, stdin=message)
    signature = der_to_rs(der)
    # Written beside the target and renamed, so a failure never leaves half a signature.
    folder = os.path.dirname(os.path.abspath(output_path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".sign-rs-")
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(signature)
        # mkstemp makes the file private; a signature is public like any other output.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, output_path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def main(argv):
    parser = argparse.ArgumentParser(
        description="ECDSA P-256/SHA-256 signatures in raw r||s form, through openssl.")
    parser.add_argument("--public-hex", action="store_true",
                        help="print the public key of KEY as 128 lowercase hex characters")
    parser.add_argument("key", metavar="KEY.pem")
    parser.add_argument("files", nargs="*", metavar="INPUT OUTPUT")
    args = parser.parse_args(argv)
    try:
        if args.public_hex:
            if args.files:
                parser.error("--public-hex takes only the key")
            print(public_point(args.key).hex())
        else:
            if len(args.files) != 2:
                parser.error("expected KEY.pem INPUT OUTPUT")
            sign(args.key, args.files[0], args.files[1])
    except (SignError, OSError) as failure:
        print("sign-rs: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
