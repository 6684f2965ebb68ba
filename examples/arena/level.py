#!/usr/bin/env python3
"""Writes level.obj and ball.obj, the meshes of the arena example.

The level is laid out in the engine's coordinates (y up, z forward, left-handed); the OBJ
files hold them the usual right-handed way (z mirrored, faces counter-clockwise seen from
outside), which orvane-import-obj turns back. Run it again after changing the layout:
    python3 examples/arena/level.py
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


class Obj:
    def __init__(self, comment):
        self.lines = ["# " + line for line in comment.strip().splitlines()]
        self.vertices = 0
        self.normals = 0

    def object(self, name, comment):
        self.lines += ["", "# " + comment, "o " + name]

    def face(self, points, normal):
        """A flat polygon, given in engine coordinates with its outward normal."""
        pts = [(x, y, -z) for x, y, z in points]
        n = (normal[0], normal[1], -normal[2])
        a, b, c = pts[0], pts[1], pts[2]
        u = [b[i] - a[i] for i in range(3)]
        v = [c[i] - a[i] for i in range(3)]
        cross = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
        if sum(cross[i] * n[i] for i in range(3)) < 0:
            pts.reverse()
        length = math.sqrt(sum(x * x for x in n))
        self.lines.append("vn %s" % " ".join(fmt(x / length) for x in n))
        self.normals += 1
        indices = []
        for p in pts:
            self.lines.append("v %s" % " ".join(fmt(x) for x in p))
            self.vertices += 1
            indices.append("%d//%d" % (self.vertices, self.normals))
        self.lines.append("f " + " ".join(indices))

    def box(self, lo, hi, skip=()):
        x0, y0, z0 = lo
        x1, y1, z1 = hi
        sides = {
            "top": ([(x0, y1, z0), (x1, y1, z0), (x1, y1, z1), (x0, y1, z1)], (0, 1, 0)),
            "bottom": ([(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)], (0, -1, 0)),
            "left": ([(x0, y0, z0), (x0, y1, z0), (x0, y1, z1), (x0, y0, z1)], (-1, 0, 0)),
            "right": ([(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)], (1, 0, 0)),
            "back": ([(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0)], (0, 0, -1)),
            "front": ([(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)], (0, 0, 1)),
        }
        for name, (points, normal) in sides.items():
            if name not in skip:
                self.face(points, normal)

    def write(self, name):
        with open(os.path.join(HERE, name), "w") as out:
            out.write("\n".join(self.lines) + "\n")


def fmt(x):
    text = ("%.4f" % x).rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def level():
    obj = Obj("""
The arena: a floor 30 by 30 with walls 4 high around it, four pillars, and a ledge 2 high in the
far right corner that a ramp leads up to. Written by level.py (engine coordinates: y up,
z forward); every face counter-clockwise seen from outside, as OBJ files have them.""")
    obj.object("Floor", "The floor, its top at height 0.")
    obj.box((-15, -1, -15), (15, 0, 15), skip=("bottom",))
    obj.object("Walls", "Four walls 4 high and 1 thick around the floor.")
    obj.box((-16, -1, -16), (16, 4, -15), skip=("bottom",))
    obj.box((-16, -1, 15), (16, 4, 16), skip=("bottom",))
    obj.box((-16, -1, -15), (-15, 4, 15), skip=("bottom",))
    obj.box((15, -1, -15), (16, 4, 15), skip=("bottom",))
    obj.object("Pillars", "Four pillars 3 high on the floor.")
    for x, z in ((-7, -2), (-7, 6), (-1, 2), (-11, 10)):
        obj.box((x - 0.75, 0, z - 0.75), (x + 0.75, 3, z + 0.75), skip=("bottom",))
    obj.object("Ledge", "A block 2 high in the far right corner: the ledge to fall from.")
    obj.box((3, 0, 6), (15, 2, 15), skip=("bottom",))
    obj.object("Ramp", "A ramp from the floor up to the ledge, rising along z.")
    x0, x1, z0, z1, h = 7, 11, -2, 6, 2
    slope = ((x0, 0, z0), (x1, 0, z0), (x1, h, z1), (x0, h, z1))
    normal = (0, z1 - z0, -h)
    obj.face(slope, normal)
    obj.face([(x0, 0, z0), (x0, h, z1), (x0, 0, z1)], (-1, 0, 0))
    obj.face([(x1, 0, z0), (x1, h, z1), (x1, 0, z1)], (1, 0, 0))
    obj.write("level.obj")


def ball():
    obj = Obj("""
The ball: a sphere of radius 0.5 around the origin, 16 slices by 8 stacks, in two colours of
stripes so that its rolling shows. Written by level.py.""")
    radius, slices, stacks = 0.5, 16, 8
    for stripe in (0, 1):
        obj.object("Ball" if stripe == 0 else "Stripes",
                   "The slices of the ball's " + ("first" if stripe == 0 else "second") + " colour.")
        for i in range(slices):
            if (i // 2) % 2 != stripe:
                continue
            for j in range(stacks):
                def point(a, b):
                    theta = 2 * math.pi * a / slices
                    phi = math.pi * b / stacks - math.pi / 2
                    return (radius * math.cos(phi) * math.cos(theta), radius * math.sin(phi),
                            radius * math.cos(phi) * math.sin(theta))
                corners = [point(i, j), point(i + 1, j), point(i + 1, j + 1), point(i, j + 1)]
                if j == 0:
                    corners = [corners[0], corners[2], corners[3]]
                elif j == stacks - 1:
                    corners = corners[:3]
                mid = [sum(c[k] for c in corners) / len(corners) for k in range(3)]
                obj.face(corners, mid)
    obj.write("ball.obj")


level()
ball()
