#!/usr/bin/env python3
"""Writes the benches' client: TOTAL_MIB MiB of random data in COUNT files of uneven sizes,
100 to a folder, the same sizes on every run (seeded). With --client-exe, a small
metin2client.exe beside them, as a publication that players can start needs."""
import os
import random
import sys

args = [a for a in sys.argv[1:] if a != "--client-exe"]
folder, total, count = args[0], int(args[1]) * 1048576, int(args[2])
random.seed(7)
weights = [random.uniform(0.2, 1.8) for _ in range(count)]
scale = total / sum(weights)
for i, weight in enumerate(weights):
    path = os.path.join(folder, "data", f"pack{i // 100:02d}", f"file{i:05d}.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(os.urandom(int(weight * scale)))
if "--client-exe" in sys.argv[1:]:
    with open(os.path.join(folder, "metin2client.exe"), "wb") as out:
        out.write(b"client")
