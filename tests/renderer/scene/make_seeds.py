#!/usr/bin/env python3
"""Writes seeds of drawable scenes for fuzz/scene/fuzz_scene.cpp into the directory given.

The target reads its input with FuzzedDataProvider: every integer choice it makes (all of them have
ranges under 256) takes one byte from the input's end, every run of array bytes comes from its front.
A seed is the target's choices in order: this script follows fuzz_scene.cpp's order of calls for a
unit made the way a scene layer makes it, proxies in a tree over it and sprites with one quad each,
then two frames. Change both together.

    python3 tests/renderer/scene/make_seeds.py tests/renderer/scene/seeds
"""
import struct
import sys


class Seed:
    """Choices from the end, array bytes from the front."""

    def __init__(self): self.front = bytearray(); self.ints = []
    def i(self, lo, hi, value):
        assert lo <= value <= hi and hi - lo < 256
        self.ints.append(value - lo)
    def b(self, v): self.ints.append(1 if v else 0)
    def bytes(self, data): self.front += data
    def data(self): return bytes(self.front) + bytes(reversed(self.ints))

def scene(nproxies=3, kinds=(1, 1, 1), verts=4, camera=False, visit=False, effect_index=0, capacity=3):
    s = Seed()
    s.i(1, 3, 1)            # one unit
    s.i(0, 7, 1)            # id = next free (0)
    s.i(1, 12, capacity)    # capacity
    s.i(0, 3, 1)            # whole arrays
    nb = [4, 40, 64, 64, 8, 4, 4, 1, 1, 8, 8]
    for k, n in enumerate(nb):
        size = (n * capacity + 3) // 4 * 4
        pat = bytes(min(size, 16))
        if k == 0:  # dirty words: small positions from their bytes
            pat = bytes(min(size, 16))
        s.bytes(pat)
    s.bytes(bytes([0, 0, 1, 0]))            # common
    s.bytes(bytes(min(capacity * 4, 16)))   # signs
    s.i(0, 3, 1)            # tidy
    s.i(0, 24, nproxies)
    for p in range(nproxies): s.i(0, 3, 1)  # in order
    for p in range(nproxies):
        kind = kinds[p % len(kinds)]
        s.b(True)
        s.i(0, 8, kind)
        s.i(0, 2, 1); s.bytes(bytes([3, 0, 0, 0]))   # dirty word: colours and positions
        s.b(False)          # not model mode
        s.i(0, 2, 0)        # format: pos uv colour
        s.i(0, 3, 1)        # one mesh
        s.i(0, 120, verts * 5)
        v = struct.pack('<4f', 0.0, 0.0, 1.0, 1.0)
        s.bytes(v)
        s.i(0, 24, 6)
        s.bytes(struct.pack('<6H', 0, 1, 2, 1, 3, 2))
        s.i(0, 3, 0)        # mesh 0
        s.i(0, 4, 1)        # one record
        s.i(-1, 3, 0)
        s.i(-2, 20, 0); s.i(-2, 20, verts)
        s.i(-2, 20, 0); s.i(-2, 20, 6)
        s.i(0, 3, effect_index)
        s.b(False); s.b(False)
        if kind in (1, 2, 3, 4):
            s.i(0, 10, 4)
            s.bytes(struct.pack('<4f', -4.0, -4.0, 4.0, 4.0))
    for f in range(2):
        s.b(True)           # root: the first proxy
        s.b(visit)
        s.b(camera)
        if f == 0:
            s.i(0, 3, 0)    # no changes
            for p in range(nproxies): s.b(False)
    return s.data()

out = sys.argv[1]
variants = {
    'sprites.bin': scene(),
    'sprites-visit-camera.bin': scene(visit=True, camera=True),
    'mixed-assemblers.bin': scene(nproxies=4, kinds=(0, 1, 2, 3), capacity=4),
    'premultiplied.bin': scene(nproxies=2, kinds=(1, 0), effect_index=1, capacity=2),
}
for name, d in variants.items():
    open(f'{out}/{name}', 'wb').write(d)
    print(name, len(d))
