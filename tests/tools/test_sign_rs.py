#!/usr/bin/env python3
"""Checks sign-rs.py against openssl itself: its r||s output, converted back to DER, must pass
`openssl dgst -verify`, and its public key text must be the key's real public point."""

import os
import runpy
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "sign-rs.py")
KEYS = os.path.join(HERE, "..", "keys")
TEST_KEY = os.path.join(KEYS, "test-private.pem")

# The tool's functions, loaded without running its command line.
TOOL_FUNCTIONS = runpy.run_path(TOOL)
der_to_rs = TOOL_FUNCTIONS["der_to_rs"]
SignError = TOOL_FUNCTIONS["SignError"]


def der_integer(value):
    body = value.lstrip(b"\x00") or b"\x00"
    if body[0] & 0x80:
        body = b"\x00" + body
    return b"\x02" + bytes([len(body)]) + body


def rs_to_der(signature):
    body = der_integer(signature[:32]) + der_integer(signature[32:])
    return b"\x30" + bytes([len(body)]) + body


def run(*command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)


class SignRs(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)
        return self.path(name)

    def openssl_verifies(self, key, message_path, signature):
        public = self.path("public.pem")
        subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", public], check=True)
        der = self.write("signature.der", rs_to_der(signature))
        return run("openssl", "dgst", "-sha256", "-verify", public, "-signature", der,
                   message_path).returncode == 0

    def test_signatures_verify_with_openssl(self):
        for index, message in enumerate([b"", b"abc", bytes(range(256)) * 300,
                                         b"VALMORINE\t1\nRELEASE\t1\ta\tb\t6\n"]):
            source = self.write("message%d" % index, message)
            output = self.path("message%d.sig" % index)
            self.assertEqual(run(sys.executable, TOOL, TEST_KEY, source, output).returncode, 0)
            with open(output, "rb") as signed:
                signature = signed.read()
            self.assertEqual(len(signature), 64)
            self.assertTrue(self.openssl_verifies(TEST_KEY, source, signature))
            tampered = self.write("tampered", message + b"x")
            self.assertFalse(self.openssl_verifies(TEST_KEY, tampered, signature))

    def test_public_hex_is_the_committed_test_key(self):
        result = run(sys.executable, TOOL, "--public-hex", TEST_KEY)
        self.assertEqual(result.returncode, 0)
        with open(os.path.join(KEYS, "test-public.hex")) as committed:
            self.assertEqual(result.stdout.decode(), committed.read().strip() + "\n")

    def test_integers_are_left_padded_to_32_bytes(self):
        r = b"\x01" * 31                   # short: needs one byte of padding
        s = b"\x80" + b"\x02" * 31         # high bit set: DER adds a zero byte
        self.assertEqual(der_to_rs(rs_to_der(r.rjust(32, b"\x00") + s)),
                         b"\x00" + r + s)
        self.assertEqual(der_to_rs(rs_to_der(b"\x00" * 31 + b"\x05" + s)),
                         b"\x00" * 31 + b"\x05" + s)

    def test_malformed_der_is_refused(self):
        good = rs_to_der(b"\x11" * 32 + b"\x22" * 32)
        too_long = b"\x30\x45\x02\x21\x01" + b"\x11" * 32 + b"\x02\x20" + b"\x22" * 32
        for bad in [good + b"\x00", good[:-1], b"\x31" + good[1:], too_long,
                    b"\x30\x06\x02\x01\x81\x02\x01\x01", b""]:
            with self.assertRaises(SignError, msg=bad.hex()):
                der_to_rs(bad)

    def test_other_curves_and_missing_files_fail(self):
        p384 = self.path("p384.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                        "ec_paramgen_curve:P-384", "-out", p384], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        source = self.write("message", b"abc")
        output = self.path("out.sig")
        self.assertEqual(run(sys.executable, TOOL, p384, source, output).returncode, 1)
        self.assertEqual(run(sys.executable, TOOL, "--public-hex", p384).returncode, 1)
        self.assertEqual(run(sys.executable, TOOL, TEST_KEY, self.path("none"), output)
                         .returncode, 1)
        self.assertFalse(os.path.exists(output))
        self.assertEqual([n for n in os.listdir(self.folder.name) if n.startswith(".sign-rs-")], [])


if __name__ == "__main__":
    unittest.main()
