#!/usr/bin/env python3
# Writes the benchmarks' tree of mixed files: about 45% text-like, 40% random and 15% sparse
# bytes, in files of 1 KiB to 24 MiB spread over nested folders; the same tree for the same
# size on every run (a fixed seed; the random files differ).
# Usage: bench/make_tree.py ROOT SIZE_MIB
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(2024)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(4000)]
text = " ".join(rng.choice(words) for _ in range(400000)).encode()
def content(kind, size):
    if kind == "text":
        start = rng.randrange(len(text) - 1)
        out = (text[start:] + text) * (size // len(text) + 1)
        return out[:size]
    if kind == "random":
        return os.urandom(size)
    block = bytearray(size)
    for _ in range(size // 4096):
        at = rng.randrange(size - 8)
        block[at:at + 8] = os.urandom(8)
    return bytes(block)
folders = [""] + [os.path.join(*["d%d" % rng.randrange(6) for _ in range(rng.randint(1, 3))])
                  for _ in range(60)]
written, index = 0, 0
while written < total:
    pick = rng.random()
    size = (rng.randint(1 << 10, 64 << 10) if pick < 0.95 else
            rng.randint(1 << 20, 4 << 20) if pick < 0.995 else 24 << 20)
    size = min(size, total - written)
    kind = rng.choices(["text", "random", "sparse"], weights=[45, 40, 15])[0]
    folder = os.path.join(root, rng.choice(folders))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.%s" % (index, kind[:3])), "wb") as f:
        f.write(content(kind, size))
    written += size
    index += 1
print(f"tree: {index} files, {written >> 20} MiB", file=sys.stderr)
