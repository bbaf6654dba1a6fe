#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/seed-*), from the test
fixtures and the cases of the table tests. Reproducers kept after a fix are named
regression-*; this script leaves them alone."""
import pathlib

root = pathlib.Path(__file__).resolve().parent
source = root.parent
manifest_vector = (source / "tests/trust/vectors/manifest.rpm").read_bytes()
signature_vector = (source / "tests/trust/vectors/manifest.sig").read_bytes()
public_key = (source / "tests/keys/test-public.hex").read_text().strip()


def digest(n):
    return (f"{n:02x}" * 32).encode()


def manifest(*entries, header=b"RELEASE\t42\tr-2024.06_1\tSaison.2\t6"):
    return b"VALMORINE\t1\n" + header + b"\n" + b"".join(e + b"\n" for e in entries)


def file(path, size=b"1", n=1):
    return b"FILE\t" + path + b"\t" + size + b"\t" + digest(n)


def delete(path, n=2):
    return b"DELETE\t" + path + b"\t" + digest(n)


def block_map_input(map_bytes, old_file, own_size=True):
    """The block map target's input: the map and the old file from the front; from the end, the
    choice of the header's size, another size, and the map's length in as many bytes as the
    provider reads for the range left."""
    rest = len(map_bytes) + len(old_file)
    k = 0
    while (rest + k) >> (8 * k):
        k += 1
    return map_bytes + old_file + len(map_bytes).to_bytes(k, "little") + bytes(8) + bytes([int(own_size)])


def block_map(obj, block=16384):
    """A map of the object with the target's stand-in strong sum (the bytes folded by XOR)."""
    out = b"VMBLOCKS" + (1).to_bytes(4, "little") + len(obj).to_bytes(8, "little") + block.to_bytes(4, "little")
    for at in range(0, len(obj), block):
        piece = obj[at:at + block]
        a = sum(piece) & 0xFFFF
        b = sum((len(piece) - i) * x for i, x in enumerate(piece)) & 0xFFFF
        strong = bytearray(16)
        for i, x in enumerate(piece):
            strong[i % 16] ^= x
        out += (a | (b << 16)).to_bytes(4, "little") + bytes(strong)
    return out


def noise(size, seed):
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray(size)
    for i in range(size):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


pack = noise(2 * 16384 + 100, 7)
pack_map = block_map(pack)


manifests = {
    "vector": manifest_vector,
    "minimal": manifest(file(b"metin2client.exe", b"0")),
    "interleaved": manifest(file(b"a.txt"), delete(b"old/b.txt"), file(b"Pack/Data.eix", b"17179869184")),
    "folder_conflict": manifest(file(b"data"), file(b"Data/a.txt")),
    "case_duplicate": manifest(file(b"readme.txt"), delete(b"README.TXT")),
    "bad_path": manifest(file(b"../escape.txt")),
    "config_name": manifest(file(b"VALMORINE.ini")),
    "header_limits": manifest(file(b"x"), header=b"RELEASE\t18446744073709551615\t" + b"a" * 64 + b"\tL\t4294967295"),
}

paths = [b"pack/data.eix", b"Az09 -_.x/b", b"metin2client.exe", b"METIN2CLIENT.EXE", b"con/readme.txt",
         b"a//b", b"version.dll", b"bin/metin2client.exe", b"my .folder/a.txt", b"com10/com10.txt",
         b"LPT0.log", b"a/.git/config", b"caf\xc3\xa9.txt", b"data\\a.txt", b"dir/" * 44 + b"file"]

descriptor = b"VALMORINE-SELF\t1\nSELF\t7\t6\t1048576\t" + digest(0xab) + b"\n"
# The descriptor target reads its choices from the end: allow_same, allow_older, then whether
# the running version is the patcher's own.
choices_newer = bytes([1, 0, 0])
choices_same = bytes([1, 0, 1])

# The staged descriptor target reads from the end which reader's message a broken framing gets,
# then whether the file is the writer's (a raw signature at the front) or taken as found.
pending = b"01" * 64 + b"\n" + descriptor
as_found = bytes([0, 0])
as_written = bytes([1, 0])

launcher = (b"VALMORINE-CONTENT\t1\nNEWS\tBienvenue sur Valmorine\nEVENTS\tDouble XP samedi\n"
            b"STATUS\tEn ligne\nCOMMUNITY\thttps://forum.valmorine.example/\nTITLE\tskipped\n")

config = (b"[connection]\nurl=http://127.0.0.1:8787/\npublic_key=" + public_key.encode() +
          b"\ndevelopment=1\nwebsite=https://valmorine.example/\nauth_host=127.0.0.1\n"
          b"auth_port=11000\nserver_authorization=1\n")


def from_end(*values):
    """Bytes that the fuzzer's data provider reads back from the end of the input as the given
    (value, width) integers, in that order."""
    consumed = b"".join(value.to_bytes(width, "big") for value, width in values)
    return consumed[::-1]


nonce = b"\x11" * 32
request = (b"VMG1" + (1).to_bytes(4, "little") + nonce + b"\x22" * 32 +
           b"127.0.0.1".ljust(256, b"\0") + (11000).to_bytes(4, "little") + b"account\0".ljust(64, b"\0"))
hello = b"VMG1" + (4242).to_bytes(4, "little") + b"\x33" * 32


def gate_input(request, use_request_nonce, authorization, host, port):
    ids = bytes([1, 2, 1, 3])
    return (request + hello + host.replace(b"\\", b"\\\\") + b"\\x" + ids +
            from_end((use_request_nonce, 1), (authorization, 1), (port, 4), (4242, 4), (77, 4),
                     (30000, 8)))


request_id = b"\x55" * 32
answer = b"\xe8\x00" + request_id + b"\x44" * 32 + (30).to_bytes(4, "little")

seeds = {
    "manifest": manifests,
    "path_rules": {f"{i:02d}": p for i, p in enumerate(paths)},
    "folded_order": {
        "release_paths": b"\n".join(l.split(b"\t")[1] for l in manifest_vector.splitlines()[2:]),
        "prefixes": b"ab\nAB/c\nab c\nab-c\nAb.c\nab/C\nabcdefgh/IJ\nABCDEFGH/ij\nabcdefghij\nz",
    },
    "signed_state": {
        "vector": signature_vector.hex().encode() + b"\n" + manifest_vector,
        "refused_signature": b"00" * 64 + b"\n" + manifests["minimal"],
        "interleaved": b"ab" * 64 + b"\n" + manifests["interleaved"],
    },
    "self_descriptor": {
        "newer": b"\x01" * 64 + descriptor + choices_newer,
        "same": b"\x01" * 64 + descriptor.replace(b"SELF\t7", b"SELF\t6") + choices_same,
        "crlf": b"\x01" * 64 + descriptor.replace(b"\n", b"\r\n") + choices_newer,
    },
    "self_pending": {
        "staged": pending + as_found,
        "written": b"\x01" * 64 + descriptor + as_written,
        "written_without_text": b"\x01" * 64 + as_written,
        "cr_at_128": pending.replace(b"\n", b"\r\n", 1) + bytes([0, 1]),
        "upper_hex": b"AB" * 64 + b"\n" + descriptor + bytes([0, 2]),
        "refused_signature": b"00" * 64 + b"\n" + descriptor + as_found,
        "same_version": pending.replace(b"SELF\t7", b"SELF\t6") + as_found,
        "too_short": pending[:129] + as_found,
    },
    "launcher_content": {
        "full": launcher,
        "crlf": launcher.replace(b"\n", b"\r\n"),
        "invalid_utf8": b"VALMORINE-CONTENT\t1\nNEWS\tok\nEVENTS\t\xe2\x82\nSTATUS\tlost\n",
        "plain_http_link": b"VALMORINE-CONTENT\t1\nCOMMUNITY\thttp://forum.example/\nNEWS\tlost\n",
        "utf8": "VALMORINE-CONTENT\t1\nNEWS\tÉté 🎉 ünïcödé\n".encode(),
    },
    "config_text": {
        "written": config,
        "crlf": config.replace(b"\n", b"\r\n"),
        "port_forms": b"auth_port= -12abc\nurl=https://x.example/a=b\n development=1\nDEVELOPMENT=1",
        "port_too_large": b"auth_port=4294967296\n",
    },
    "url_policy": {
        "https_path": b"https://updates.valmorine.example/live/",
        "loopback": b"http://127.0.0.1:8787/",
        "https_port": b"HTTPS://localhost:8443",
        "other_scheme": b"ftp://files.example/",
        "query": b"https://x.example/?a=1",
    },
    "transaction_intent": {
        "built_in": b"metin2client.exe\t1\npack/Data.eix\t0\nold/readme.txt\t1\n",
        "incomplete": b"metin2client.exe\t1\npack/Data.eix\t0",
        "with_release": manifests["interleaved"] + b"\0" + b"Pack/Data.eix\t1\nold/b.txt\t1\na.txt\t0\n",
        "wrong_case": manifests["interleaved"] + b"\0" + b"pack/data.eix\t1\n",
        "folder_in_the_way": b"pack\t1\npack/Data.eix\t0\nmetin2client.exe\t1\n",
    },
    "key_file": {
        "test_key": (source / "tests/keys/test-private.pem").read_bytes(),
        "other_key": (source / "tests/trust/vectors/other-private.pem").read_bytes(),
        "base64": b"QUJD\nRA==",
    },
    "gate_messages": {
        "granted": gate_input(request, 1, 1, b"127.0.0.1", 11000),
        "host_in_capitals": gate_input(request.replace(b"127.0.0.1", b"AUTH.LOCAL"), 1, 1, b"auth.local", 11000),
        "tickets_off": gate_input(request, 1, 0, b"127.0.0.1", 11000),
        "wrong_nonce": gate_input(request, 0, 1, b"127.0.0.1", 11000),
        "host_without_end": gate_input(request[:72] + b"h" * 256 + request[328:], 1, 1, b"h", 11000),
    },
    "auth_answer": {
        "answer": request_id + answer,
        "after_announcements": request_id + b"\x2c\xfd\x01\xff" + b"\x00" * 12 + answer,
        "eight_announcements": request_id + b"\x2c" * 8 + answer,
        "refused": request_id + answer[:66] + (31).to_bytes(4, "little"),
        "cut_short": request_id + answer[:40],
    },
    "block_map": {
        "shifted_old_file": block_map_input(pack_map, b"ab" + pack[:20000] + b"changed" + pack[20000:]),
        "empty_object": block_map_input(block_map(b""), b"old"),
        "cut_short": block_map_input(pack_map[:-1], pack),
        "other_size": block_map_input(pack_map, pack, own_size=False),
    },
    "canonical_number": {
        "size_limit": b"17179869184\x01\x01",
        "u64_limit": b"18446744073709551615\x00\x01",
        "leading_zero": b"007\x01",
        "above_u32": b"4294967296\x02\x01",
    },
}

for target, files in seeds.items():
    folder = root / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for name, content in files.items():
        (folder / f"seed-{name}").write_bytes(content)
