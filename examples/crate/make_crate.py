#!/usr/bin/env python3
"""Writes crate.gltf: a wooden crate (a cube of 24 vertices with normals and texture
coordinates) whose picture, a 64 x 64 PNG of planks with a dark frame, is embedded in the file.
Made for this example and shipped with it; run again to regenerate the same bytes."""
import base64, json, math, struct, zlib

SIDE = 64

def texel(x, y):
    # A dark frame, and planks across with a seam every 16 rows and a little grain.
    if x < 5 or y < 5 or x >= SIDE - 5 or y >= SIDE - 5:
        return (70, 42, 20)
    if (y - 5) % 14 == 0:
        return (96, 60, 30)
    grain = int(12 * math.sin(x * 0.35 + (y // 14) * 1.7))
    return (176 + grain, 120 + grain, 64 + grain // 2)

def png():
    rows = b"".join(b"\0" + bytes(c for x in range(SIDE) for c in texel(x, y)) for y in range(SIDE))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", SIDE, SIDE, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

# Each face: its normal and two axes spanning it (right-handed frame, as glTF has it).
faces = [((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
         ((1, 0, 0), (0, 0, -1), (0, 1, 0)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
         ((0, 1, 0), (1, 0, 0), (0, 0, -1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1))]
positions, normals, uvs, indices = [], [], [], []
for n, u, v in faces:
    base = len(positions)
    for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
        positions.append(tuple(0.5 * (n[k] + su * u[k] + sv * v[k]) for k in range(3)))
        normals.append(n)
        uvs.append(((su + 1) / 2, (1 - sv) / 2))
    indices += [base, base + 1, base + 2, base, base + 2, base + 3]

data = b"".join(struct.pack("<3f", *p) for p in positions)
data += b"".join(struct.pack("<3f", *n) for n in normals)
data += b"".join(struct.pack("<2f", *t) for t in uvs)
data += b"".join(struct.pack("<H", i) for i in indices)
count = len(positions)
model = {
    "asset": {"version": "2.0", "generator": "make_crate.py"},
    "scene": 0,
    "scenes": [{"nodes": [0]}],
    "nodes": [{"name": "Crate", "mesh": 0}],
    "meshes": [{"name": "Crate", "primitives": [{
        "attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2}, "indices": 3, "material": 0}]}],
    "materials": [{"name": "Wood", "pbrMetallicRoughness": {
        "baseColorTexture": {"index": 0}, "metallicFactor": 0}}],
    "textures": [{"source": 0}],
    "images": [{"uri": "data:image/png;base64," + base64.b64encode(png()).decode()}],
    "buffers": [{"byteLength": len(data),
                 "uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode()}],
    "bufferViews": [
        {"buffer": 0, "byteOffset": 0, "byteLength": 12 * count},
        {"buffer": 0, "byteOffset": 12 * count, "byteLength": 12 * count},
        {"buffer": 0, "byteOffset": 24 * count, "byteLength": 8 * count},
        {"buffer": 0, "byteOffset": 32 * count, "byteLength": 2 * len(indices)}],
    "accessors": [
        {"bufferView": 0, "componentType": 5126, "count": count, "type": "VEC3",
         "min": [-0.5, -0.5, -0.5], "max": [0.5, 0.5, 0.5]},
        {"bufferView": 1, "componentType": 5126, "count": count, "type": "VEC3"},
        {"bufferView": 2, "componentType": 5126, "count": count, "type": "VEC2"},
        {"bufferView": 3, "componentType": 5123, "count": len(indices), "type": "SCALAR"}],
}
with open("crate.gltf", "w") as out:
    json.dump(model, out, indent=1)
    out.write("\n")
