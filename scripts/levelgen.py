#!/usr/bin/env python3
"""Seeded generator of the level scenes greyfield and ashbay.

Regenerate after changing a layout below (or the seed):

    python3 scripts/levelgen.py                # both levels, into assets/
    python3 scripts/levelgen.py greyfield      # one level
    python3 scripts/levelgen.py --check        # exit 1 when the committed files differ
    python3 scripts/levelgen.py --seed 7 --assets /tmp/a   # another variant, elsewhere

It owns, in each scene, the top-level objects "Level" (terrain or ground, buildings, road, trees,
markers), "Sun", "Environment", "DayNight", "MenuCamera", "SpawnCamera", "DoorCamera" and "PlayerSpawn<N>", and the
templates it writes under assets/templates/level/. Every other top-level object of the scene
(the managers and whatever else was added) is kept as it is, in its order; the generated objects
follow them. The same seed always gives the same files.
"""
import argparse
import json
import math
import os
import random
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = os.path.join(ROOT, "assets")

OWNED_NAMES = {"Level", "Sun", "Environment", "MenuCamera", "SpawnCamera", "Ground", "DayNight", "DoorCamera", "Fade",
               "SceneSave", "Trader", "TraderCamera", "HarbourCamera", "Vehicles"}
OWNED_PATTERN = re.compile(r"^PlayerSpawn\d+$")


def hexcol(h):
    h = h.lstrip("#")
    return [round(int(h[i:i + 2], 16) / 255.0, 3) for i in (0, 2, 4)]


def r3(v):
    return round(float(v), 3)


def vec(*v):
    return [r3(x) for x in v]


def look_rotation(frm, to):
    """Euler degrees (x pitch down positive, y yaw from +z toward +x) looking from frm at to."""
    dx, dy, dz = to[0] - frm[0], to[1] - frm[1], to[2] - frm[2]
    yaw = math.degrees(math.atan2(dx, dz))
    pitch = -math.degrees(math.atan2(dy, math.hypot(dx, dz)))
    return vec(pitch, yaw, 0)


def obj(name, position=None, rotation=None, scale=None, components=None, children=None, tag=None):
    o = {"name": name}
    if tag:
        o["tag"] = tag
    if position is not None:
        o["position"] = vec(*position)
    if rotation is not None:
        o["rotation"] = vec(*rotation)
    if scale is not None:
        o["scale"] = vec(*scale)
    if components:
        o["components"] = components
    if children:
        o["children"] = children
    return o


def mesh(primitive, color):
    return {"type": "MeshRenderer", "primitive": primitive, "color": color}


def solid_box(name, center, size, color, rotation=None, collider=True):
    """A box drawn and (when collider) collided with the same transform."""
    comps = [mesh("box", color)]
    if collider:
        comps.append({"type": "BoxCollider"})
    return obj(name, center, rotation, size, comps, tag="scene" if collider else None)


def marker(name, position, rotation=None, scale=None):
    return obj(name, position, rotation, scale)


# ---- noise -------------------------------------------------------------------------------------

class ValueNoise:
    def __init__(self, rng, size=64):
        self.size = size
        self.v = [rng.random() for _ in range(size * size)]

    def at(self, x, z):
        n = self.size
        x0, z0 = math.floor(x), math.floor(z)
        fx, fz = x - x0, z - z0
        sx, sz = fx * fx * (3 - 2 * fx), fz * fz * (3 - 2 * fz)

        def g(i, j):
            return self.v[(j % n) * n + (i % n)]

        a = g(x0, z0) + (g(x0 + 1, z0) - g(x0, z0)) * sx
        b = g(x0, z0 + 1) + (g(x0 + 1, z0 + 1) - g(x0, z0 + 1)) * sx
        return a + (b - a) * sz


def smoothstep(e0, e1, x):
    t = min(max((x - e0) / (e1 - e0), 0.0), 1.0)
    return t * t * (3 - 2 * t)


def seg_distance(p, a, b):
    """Distance from p to segment ab in xz, and the parameter of the nearest point."""
    ax, az = a
    bx, bz = b
    dx, dz = bx - ax, bz - az
    L2 = dx * dx + dz * dz
    t = 0.0 if L2 == 0 else max(0.0, min(1.0, ((p[0] - ax) * dx + (p[1] - az) * dz) / L2))
    cx, cz = ax + dx * t, az + dz * t
    return math.hypot(p[0] - cx, p[1] - cz), t


def road_heading_at(path, p):
    """The heading (degrees from +z toward +x) of the path's segment nearest p."""
    a, b = min(zip(path, path[1:]), key=lambda ab: seg_distance(p, ab[0], ab[1])[0])
    return math.degrees(math.atan2(b[0] - a[0], b[1] - a[1]))


def footprint(position, yaw, w, d):
    """The xz corners of a w by d rectangle turned by yaw degrees about its centre."""
    c, s = math.cos(math.radians(yaw)), math.sin(math.radians(yaw))
    return [(position[0] + lx * c + lz * s, position[2] - lx * s + lz * c)
            for lx, lz in ((-w / 2, -d / 2), (w / 2, -d / 2), (w / 2, d / 2), (-w / 2, d / 2))]


def polygon_distance_to_path(corners, path):
    """The least xz distance between a convex polygon and a polyline (0 when they cross)."""
    def inside(p):
        sign = 0
        for a, b in zip(corners, corners[1:] + corners[:1]):
            cross = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])
            if cross != 0:
                if sign and (cross > 0) != (sign > 0):
                    return False
                sign = cross
        return True
    if any(inside(p) for p in path):
        return 0.0
    best = min(seg_distance(c, a, b)[0] for c in corners for a, b in zip(path, path[1:]))
    for p, q in zip(corners, corners[1:] + corners[:1]):
        for a, b in zip(path, path[1:]):
            best = min(best, seg_distance(a, p, q)[0], seg_distance(b, p, q)[0])
            if segments_cross(p, q, a, b):
                return 0.0
    return best


def segments_cross(p, q, a, b):
    def orient(u, v, w):
        return (v[0] - u[0]) * (w[1] - u[1]) - (v[1] - u[1]) * (w[0] - u[0])
    return (orient(p, q, a) > 0) != (orient(p, q, b) > 0) and (orient(a, b, p) > 0) != (orient(a, b, q) > 0)


def polyline_points(path, step):
    """Points every `step` metres along a polyline of (x, z)."""
    pts = []
    for (a, b) in zip(path, path[1:]):
        L = math.hypot(b[0] - a[0], b[1] - a[1])
        n = max(1, int(math.ceil(L / step)))
        for i in range(n):
            t = i / n
            pts.append((a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t))
    pts.append(path[-1])
    return pts


# ---- a heightfield -----------------------------------------------------------------------------

class HeightField:
    """Heights in metres on a grid of res × res samples over size × size from origin (x, z)."""

    def __init__(self, origin, size, res, height_range):
        self.ox, self.oz = origin
        self.size = size
        self.res = res
        self.range = height_range
        self.step = size / (res - 1)
        self.h = [[0.0] * res for _ in range(res)]  # [z][x]

    def world(self, i, j):
        return self.ox + i * self.step, self.oz + j * self.step

    def sample(self, x, z):
        fx = min(max((x - self.ox) / self.step, 0), self.res - 1.0001)
        fz = min(max((z - self.oz) / self.step, 0), self.res - 1.0001)
        i, j = int(fx), int(fz)
        tx, tz = fx - i, fz - j
        h = self.h
        a = h[j][i] + (h[j][i + 1] - h[j][i]) * tx
        b = h[j + 1][i] + (h[j + 1][i + 1] - h[j + 1][i]) * tx
        return a + (b - a) * tz

    def ground(self, x, z):
        """Highest of the sample and its neighbours' triangles: stands never below the collider."""
        d = self.step * 0.5
        return max(self.sample(x + a, z + b) for a in (-d, 0, d) for b in (-d, 0, d))

    def normalised(self):
        return [r3(min(max(self.h[j][i] / self.range, 0.0), 1.0)) for j in range(self.res) for i in range(self.res)]


def fly_over(centre, radius, height, count):
    """Points on a circle round the level's heart, each looking at it: a path for the menu's camera."""
    pts = []
    for k in range(count):
        a = 2 * math.pi * k / count
        p = (centre[0] + radius * math.sin(a), height, centre[2] + radius * math.cos(a))
        pts.append(marker(f"Point{k}", p, look_rotation(p, centre)))
    return obj("FlyOver", children=pts)


# ---- greyfield -----------------------------------------------------------------------------------

GF = {
    "size": 300.0,
    "res": 151,
    "range": 24.0,
    "edge": 6.0,
    "village": (35.0, 20.0),
    "village_radius": 34.0,
    "road": [(-20.0, -150.0), (-8.0, -70.0), (20.0, -15.0), (35.0, 20.0), (60.0, 75.0), (110.0, 150.0)],
    "road_width": 6.0,
    "fields": [((80.0, -10.0), (36.0, 28.0)), ((-38.0, -22.0), (26.0, 30.0)), ((85.0, 40.0), (30.0, 24.0))],
    "trees": 600,
}

COL = {
    "wall": hexcol("#d8cfc0"), "roof": hexcol("#8c3b2e"), "door": hexcol("#6b4a2e"),
    "road": hexcol("#6e6259"), "field": hexcol("#b59a52"), "grass": hexcol("#5f8f3e"),
    "sand": hexcol("#c9b98d"), "ash": hexcol("#4d4a48"), "water": hexcol("#2d5c7a"),
    "burnt": hexcol("#5a5350"), "crate": hexcol("#8a6a3f"), "stone": hexcol("#7a7670"),
    "plank": hexcol("#6f5a44"), "fence": hexcol("#5b4632"), "concrete": hexcol("#8f8a80"),
}

# The walkers' measures; doors are wide enough for them after the mesh's erosion.
NAV = {"type": "NavMeshSurface", "agentRadius": 0.4, "agentHeight": 1.8, "agentClimb": 0.45, "cellSize": 0.3}

HOUSE = {"w": 8.0, "d": 6.0, "h": 3.0, "t": 0.3, "door_w": 2.0, "door_h": 2.3, "pitch": 30.0}


def door_object(dw, dh, at, color):
    """A networked door: the leaf swings on a hinge at the opening's left edge; looking at the leaf
    shows its caption, and interacting with it opens or closes the door."""
    # Kinematic, so the leaf blocks when closed but the walkers' navigation mesh keeps the doorway.
    leaf = obj("Leaf", (dw / 2, dh / 2, 0), scale=(dw - 0.04, dh - 0.02, 0.08), components=[
        mesh("box", color), {"type": "BoxCollider"}, {"type": "Rigidbody", "isKinematic": True, "useGravity": False},
        {"type": "DoorOpener", "Door": "Door", "ActiveText": "Open / close the door", "DistanceLimit": 3.0}])
    knob = obj("Knob", (dw - 0.2, dh * 0.45, -0.07), scale=(0.08, 0.08, 0.06), components=[mesh("box", hexcol("#c8b060"))])
    hinge = obj("Hinge", (-dw / 2, 0, 0), children=[leaf, knob])
    return obj("Door", at, components=[
        {"type": "NetworkIdentity"}, {"type": "Animator", "controller": "animation/door.json"},
        {"type": "DoorFrame", "Cooldown": 0.5, "DoorKey": ""},
        {"type": "DoorSwing", "Hinge": "Door/Hinge", "OpenAngle": -100.0}], children=[hinge])


def day_night(level):
    """The level's day-and-night cycle over its sun and colour ramps (scripts/sky_ramps.py)."""
    ramps = {f: f"textures/sky/{level}_{n}.png" for f, n in (("SkyColors", "sky"), ("LightColor", "light"),
                                                          ("AmbientColor", "ambient"), ("HorizonColors", "horizon"))}
    if level == "greyfield":  # a continuous day of 15 minutes from mid-morning, the sun turning with it
        mode = {"TimePerDay": 900.0, "Timer": 0.125, "FadeOnTime": False, "LightRotation": True}
    else:  # twenty steps a day from dusk; the low sun stays where it is
        mode = {"TimePerDay": 1200.0, "Timer": 0.7, "MaxFade": 20.0, "FadeOnTime": True, "LightRotation": False}
    return obj("DayNight", components=[dict({"type": "DayNightCycle", "DirectionLight": "Sun"}, **ramps, **mode)])


def fade():
    """The full-screen fade (clear at the start) and the picture a joining client sees while it loads."""
    return obj("Fade", components=[{"type": "FadeComponent", "BG": "textures/fade/black.png",
                                    "LoadingBG": "textures/fade/loading.png", "Alpha": 0.0, "Delay": 0.5}])


def house_template():
    """A house with its origin on the floor's centre; the door opening faces local -z."""
    w, d, h, t = HOUSE["w"], HOUSE["d"], HOUSE["h"], HOUSE["t"]
    dw, dh = HOUSE["door_w"], HOUSE["door_h"]
    wall, roof, door = COL["wall"], COL["roof"], COL["door"]
    parts = [
        solid_box("Floor", (0, -0.1, 0), (w, 0.4, d), COL["plank"]),
        solid_box("WallBack", (0, h / 2, d / 2 - t / 2), (w, h, t), wall),
        solid_box("WallLeft", (-w / 2 + t / 2, h / 2, 0), (t, h, d - 2 * t), wall),
        solid_box("WallRight", (w / 2 - t / 2, h / 2, 0), (t, h, d - 2 * t), wall),
    ]
    side = (w - dw) / 2
    parts.append(solid_box("WallFrontLeft", (-w / 2 + side / 2, h / 2, -d / 2 + t / 2), (side, h, t), wall))
    parts.append(solid_box("WallFrontRight", (w / 2 - side / 2, h / 2, -d / 2 + t / 2), (side, h, t), wall))
    parts.append(solid_box("Lintel", (0, (dh + h) / 2, -d / 2 + t / 2), (dw, h - dh, t), wall))
    # The opening's frame, in the door colour, where the door will hang.
    parts.append(solid_box("DoorPostLeft", (-dw / 2 - 0.06, dh / 2, -d / 2 - 0.02), (0.12, dh, t + 0.08), door, collider=False))
    parts.append(solid_box("DoorPostRight", (dw / 2 + 0.06, dh / 2, -d / 2 - 0.02), (0.12, dh, t + 0.08), door, collider=False))
    parts.append(door_object(dw, dh, (0, 0, -d / 2 + t / 2), door))
    # A pitched roof: two slabs meeting at a ridge along x, and stepped gables.
    p = math.radians(HOUSE["pitch"])
    half = d / 2 + 0.4
    slab = half / math.cos(p)
    rise = (d / 2) * math.tan(p)
    for sgn, name in ((-1, "RoofFront"), (1, "RoofBack")):
        cz = sgn * half / 2
        cy = h + rise - (half / 2) * math.tan(p) + 0.1
        parts.append(solid_box(name, (0, cy, cz), (w + 0.6, 0.15, slab), roof,
                               rotation=(sgn * HOUSE["pitch"], 0, 0), collider=False))
    steps = 8  # each step stays under the roof's slope at its own top
    for k in range(steps - 1):
        hh = rise / steps
        depth = d * (1 - (k + 1) / steps)
        for sx, name in ((-1, "GableLeft"), (1, "GableRight")):
            parts.append(solid_box(f"{name}{k}", (sx * (w / 2 - t / 2), h + hh * (k + 0.5), 0), (t, hh, depth), wall,
                                   collider=False))
    parts.append(solid_box("Ceiling", (0, h + 0.05, 0), (w, 0.1, d), wall))
    parts.append(item_spawner(marker("ItemSpawner", (0, 0.5, 0.5), scale=(3, 1, 3))))
    return obj("House", children=parts)


# ---- item spawning ------------------------------------------------------------------------------

# Food, water and rounds; a pistol rarely (one candidate in seven).
HOUSE_LOOT = ["items/canned_food", "items/water_bottle", "items/rifle_rounds",
              "items/canned_food", "items/water_bottle", "items/rifle_rounds", "items/pistol"]


def item_spawner(m, items=HOUSE_LOOT):
    """A marker that keeps up to three random items lying in its x by z scale."""
    m["components"] = [{"type": "ItemSpawner", "ItemMax": 3, "timeSpawn": 120, "Item": items}]
    return m


def treasure_yard(m):
    """A marker whose area the server keeps stocked with five breakable treasure boxes."""
    m["components"] = [{"type": "NetworkIdentity"},
                       {"type": "EnemySpawner", "Objectman": ["level/treasure_box"], "MaxObject": 5,
                        "TimeSpawn": 15, "PlayerEnter": False}]
    return m


def crate_template():
    return obj("Crate", components=[mesh("box", COL["crate"]), {"type": "BoxCollider"}], tag="scene",
               scale=(1.2, 1.2, 1.2))


def greyfield(rng):
    S, res, R = GF["size"], GF["res"], GF["range"]
    origin = (-S / 2, -S / 2)
    hf = HeightField(origin, S, res, R)
    n1, n2, n3 = ValueNoise(rng), ValueNoise(rng), ValueNoise(rng)
    E = GF["edge"]
    for j in range(res):
        for i in range(res):
            x, z = hf.world(i, j)
            base = 4.0 + 7.0 * n1.at(x / 70 + 10, z / 70 + 10) + 2.5 * n2.at(x / 30 + 3, z / 30 + 3) \
                + 0.6 * n3.at(x / 11, z / 11)
            hf.h[j][i] = base

    # The road's centreline: the terrain along it, smoothed over ±20 m, so the road climbs gently.
    road_pts = polyline_points(GF["road"], 2.0)
    raw = [hf.sample(x, z) for (x, z) in road_pts]
    k = 10
    prof = [sum(raw[max(0, a - k):a + k + 1]) / len(raw[max(0, a - k):a + k + 1]) for a in range(len(raw))]
    vx, vz = GF["village"]
    hv = hf.sample(vx, vz)
    # The road's profile meets the village's level inside the plateau.
    for a, (x, z) in enumerate(road_pts):
        wv = 1 - smoothstep(GF["village_radius"], GF["village_radius"] + 25, math.hypot(x - vx, z - vz))
        prof[a] = prof[a] * (1 - wv) + hv * wv

    def road_height(x, z):
        best, bi = 1e9, 0
        for a in range(0, len(road_pts), 1):
            d = (road_pts[a][0] - x) ** 2 + (road_pts[a][1] - z) ** 2
            if d < best:
                best, bi = d, a
        return math.sqrt(best), prof[bi]

    fields = GF["fields"]
    for (c, sz) in fields:  # a field the road crosses would be cut by the road's flattening
        for (x, z) in road_pts:
            dx, dz = max(abs(x - c[0]) - sz[0] / 2, 0), max(abs(z - c[1]) - sz[1] / 2, 0)
            assert math.hypot(dx, dz) > GF["road_width"] / 2 + 14, f"field at {c} too near the road"
    for j in range(res):
        for i in range(res):
            x, z = hf.world(i, j)
            h = hf.h[j][i]
            # The village: a plateau.
            w = 1 - smoothstep(GF["village_radius"], GF["village_radius"] + 18, math.hypot(x - vx, z - vz))
            h = h * (1 - w) + hv * w
            hf.h[j][i] = h
    # The road last: flat across, following its profile.
    half = GF["road_width"] / 2
    for j in range(res):
        for i in range(res):
            x, z = hf.world(i, j)
            if min(seg_distance((x, z), a, b)[0] for a, b in zip(GF["road"], GF["road"][1:])) > half + 9:
                continue
            d, ph = road_height(x, z)
            w = 1 - smoothstep(half + 0.5, half + 8, d)
            if w > 0:
                hf.h[j][i] = hf.h[j][i] * (1 - w) + ph * w
    # Fields: flat to their centre's height, after everything else near them.
    field_h = [hf.sample(*c) for (c, sz) in fields]
    for j in range(res):
        for i in range(res):
            x, z = hf.world(i, j)
            for (c, sz), fh in zip(fields, field_h):
                dx = max(abs(x - c[0]) - sz[0] / 2, 0)
                dz = max(abs(z - c[1]) - sz[1] / 2, 0)
                w = 1 - smoothstep(0, 10, math.hypot(dx, dz))
                if w > 0:
                    hf.h[j][i] = hf.h[j][i] * (1 - w) + fh * w
    # The edges meet the surrounding ground.
    for j in range(res):
        for i in range(res):
            x, z = hf.world(i, j)
            de = min(x - origin[0], z - origin[1], origin[0] + S - x, origin[1] + S - z)
            w = 1 - smoothstep(0, 14, de)
            hf.h[j][i] = hf.h[j][i] * (1 - w) + E * w
    for j in (0, res - 1):
        for i in range(res):
            hf.h[j][i] = E
            hf.h[i][j] = E

    level = []
    terrain = obj("Terrain", (origin[0], 0, origin[1]), tag="scene", components=[{
        "type": "Terrain", "size": [S, R, S], "heightmapResolution": res, "heights": hf.normalised(),
        "treeInstances": []}])
    level.append(terrain)
    level.append(obj("OuterGround", (0, E - 0.03, 0), scale=(200, 1, 200), components=[mesh("plane", COL["grass"])]))
    # Invisible walls along the edges keep walkers on the terrain.
    for name, c, s in (("EdgeNorth", (0, E + 5, S / 2 + 0.5), (S + 2, 10, 1)),
                       ("EdgeSouth", (0, E + 5, -S / 2 - 0.5), (S + 2, 10, 1)),
                       ("EdgeEast", (S / 2 + 0.5, E + 5, 0), (1, 10, S + 2)),
                       ("EdgeWest", (-S / 2 - 0.5, E + 5, 0), (1, 10, S + 2))):
        level.append(obj(name, c, scale=s, components=[{"type": "BoxCollider"}]))

    # Road pieces, each lying on its stretch of the profile.
    road = []
    for a in range(0, len(road_pts) - 2, 2):
        (x0, z0), (x1, z1) = road_pts[a], road_pts[a + 2]
        y0, y1 = prof[a], prof[a + 2]
        L = math.hypot(x1 - x0, z1 - z0)
        yaw = math.degrees(math.atan2(x1 - x0, z1 - z0))
        pitch = -math.degrees(math.atan2(y1 - y0, L))
        road.append(obj(f"Road{len(road)}", ((x0 + x1) / 2, (y0 + y1) / 2 + 0.01, (z0 + z1) / 2), (pitch, yaw, 0),
                        (GF["road_width"], 0.2, L + 0.6), [mesh("box", COL["road"])]))
    level.append(obj("Road", children=road))
    level.append(obj("Fields", children=[
        obj(f"Field{n}", (c[0], fh + 0.02, c[1]), scale=(sz[0], 0.2, sz[1]),
            components=[mesh("box", COL["field"])]) for n, ((c, sz), fh) in enumerate(zip(fields, field_h))]))

    # The village: six houses round a square, doors toward its centre, three on either side of
    # the road that crosses it (none in its way).
    houses, markers = [], []
    floor = hv + 0.1
    road_dir = road_heading_at(GF["road"], (vx, vz))
    for n, off in enumerate((50, 90, 130, -130, -90, -50)):
        ang = math.radians(road_dir + off)
        hx, hz = vx + 20 * math.sin(ang), vz + 20 * math.cos(ang)
        yaw = math.degrees(math.atan2(vx - hx, vz - hz)) + 180  # local -z toward the square
        houses.append({"template": "level/house", "name": f"House{n}", "position": vec(hx, floor, hz),
                       "rotation": vec(0, yaw, 0)})
    level.append(obj("Village", children=houses))

    # Places for what comes later: empty markers named for it.
    def on_ground(x, z, up=0.0):
        return (x, hf.ground(x, z) + up, z)

    # (each house carries its own "ItemSpawner" and "Door" markers)
    markers += [
        marker("EnemySpawner_Village", on_ground(vx, vz, 0.5), scale=(40, 1, 40)),
        marker("EnemySpawner_Forest", on_ground(-95, 40, 0.5), scale=(40, 1, 40)),
        marker("DeerHerd", on_ground(-45, -95, 0.5), scale=(30, 1, 30)),
        marker("Vehicle_Pickup", on_ground(vx - 8, vz - 30, 0.8), (0, 25, 0)),
        marker("Vehicle_Jeep", on_ground(-10, -60, 0.8), (0, 10, 0)),
        marker("Trader", (vx, floor, vz + 4), (0, 180, 0)),
        marker("PlacingArea0", on_ground(45, -45), scale=(20, 1, 20)),
        marker("PlacingArea1", on_ground(-30, 70), scale=(20, 1, 20)),
        marker("PlacingArea2", on_ground(110, 95), scale=(20, 1, 20)),
    ]
    level.append(obj("Markers", children=markers))

    # Spawn points on the village's outskirts.
    spawns = []
    spawn_xz = []
    for n in range(8):
        ang = math.radians(n * 45 + 10)
        sx, sz = vx + 55 * math.sin(ang), vz + 55 * math.cos(ang)
        spawn_xz.append((sx, sz))
        spawns.append({"template": "level/player_spawn", "name": f"PlayerSpawn{n}",
                       "position": vec(sx, hf.ground(sx, sz) + 0.1, sz),
                       "rotation": vec(0, math.degrees(math.atan2(vx - sx, vz - sz)), 0)})

    # Trees: mostly the forest in the west, a few in the open, none on the road, fields or village.
    def free(x, z, clearance):
        if math.hypot(x - vx, z - vz) < GF["village_radius"] + 8:
            return False
        for (c, sz) in fields:
            if abs(x - c[0]) < sz[0] / 2 + 3 and abs(z - c[1]) < sz[1] / 2 + 3:
                return False
        for (a, b) in zip(GF["road"], GF["road"][1:]):
            if seg_distance((x, z), a, b)[0] < half + 3:
                return False
        for (sx, sz) in spawn_xz:
            if math.hypot(x - sx, z - sz) < 6:
                return False
        for m in markers:
            if m["name"].startswith(("Vehicle", "Placing")) and math.hypot(x - m["position"][0], z - m["position"][2]) < 12:
                return False
        return abs(x) < S / 2 - 6 and abs(z) < S / 2 - 6

    trees, placed = [], []
    grid = {}

    def near(x, z, r):
        gx, gz = int(x // 4), int(z // 4)
        for a in range(gx - 1, gx + 2):
            for b in range(gz - 1, gz + 2):
                for (px, pz) in grid.get((a, b), ()):
                    if (px - x) ** 2 + (pz - z) ** 2 < r * r:
                        return True
        return False

    tries = 0
    while len(trees) < GF["trees"] and tries < 200000:
        tries += 1
        if rng.random() < 0.8:  # the forest edge: densest in the far west, thinning eastward
            x = rng.uniform(-S / 2, -20)
            if rng.random() > smoothstep(-10, -90, x) + 0.1:
                continue
            z = rng.uniform(-S / 2, S / 2)
        else:
            x, z = rng.uniform(-S / 2, S / 2), rng.uniform(-S / 2, S / 2)
        if not free(x, z, 3) or near(x, z, 3.2):
            continue
        grid.setdefault((int(x // 4), int(z // 4)), []).append((x, z))
        placed.append((x, z))
        shade = 0.9 + 0.2 * rng.random()
        trees.append({
            "position": [r3((x - origin[0]) / S), r3(hf.sample(x, z) / R), r3((z - origin[1]) / S)],
            "widthScale": r3(0.9 + 0.2 * rng.random()), "heightScale": r3(0.9 + 0.2 * rng.random()),
            "color": [r3(shade * (0.95 + 0.1 * rng.random())), r3(shade), r3(shade * (0.95 + 0.1 * rng.random()))]})
    terrain["components"][0]["treeInstances"] = trees

    sun = obj("Sun", rotation=(45, -35, 0), components=[{"type": "Light", "color": hexcol("#fff4e0"), "intensity": 1.0}])
    env = obj("Environment", components=[{
        "type": "RenderSettings", "ambientLight": [0.42, 0.45, 0.5], "fog": True, "fogColor": hexcol("#cfd8e0"),
        "fogStartDistance": 60, "fogEndDistance": 250, "skyTint": hexcol("#5b8fd9")}])  # the horizon: the fog's colour
    cam_pos = (vx - 75, hv + 38, vz - 80)
    menu_cam = obj("MenuCamera", cam_pos, look_rotation(cam_pos, (vx, hv, vz)),
                   components=[{"type": "Camera", "fieldOfView": 60, "nearClipPlane": 0.3, "farClipPlane": 600}])
    s0 = spawns[4]["position"]
    eye = (s0[0], s0[1] + 1.7, s0[2])
    spawn_cam = obj("SpawnCamera", eye, look_rotation(eye, (vx, hv + 3, vz)),
                    components=[{"type": "Camera", "enabled": False, "fieldOfView": 60, "nearClipPlane": 0.3,
                                 "farClipPlane": 600}])
    level.append(fly_over((vx, hv, vz), 90, hv + 40, 6))
    h0 = houses[0]
    yaw0 = math.radians(h0["rotation"][1])
    dx, dz = -math.sin(yaw0), -math.cos(yaw0)  # the house's local -z: out of its door
    front = HOUSE["d"] / 2
    door_at = (h0["position"][0] + dx * front, floor + 1.2, h0["position"][2] + dz * front)
    door_eye = (door_at[0] + dx * 5 + dz * 1.5, floor + 1.7, door_at[2] + dz * 5 - dx * 1.5)
    door_cam = obj("DoorCamera", door_eye, look_rotation(door_eye, door_at),
                   components=[{"type": "Camera", "enabled": False, "fieldOfView": 60, "nearClipPlane": 0.3,
                                "farClipPlane": 600}])
    objects = [obj("Level", components=[NAV], children=level), sun, env, day_night("greyfield"), fade(), menu_cam, spawn_cam,
               door_cam] + spawns
    objects.append(greyfield_vehicles(on_ground))
    info = {"village": (vx, hv, vz), "spawns": [s["position"] for s in spawns], "trees": len(trees)}
    return objects, info


# ---- ash bay -----------------------------------------------------------------------------------

AB = {"size": 200.0, "land": 3.0, "water": 2.0, "shore": 40.0}


def ashbay(rng):
    S, L, W, shore = AB["size"], AB["land"], AB["water"], AB["shore"]
    level = []
    # The land: flat ground from the south edge to the shore; the beach slopes into the bay.
    land_d = shore + S / 2
    level.append(solid_box("Land", (0, L - 0.5, (-S / 2 + shore) / 2), (S, 1, land_d), COL["sand"]))
    beach_len = 14.0
    drop = L - 0.4
    slope = math.degrees(math.atan2(drop, beach_len))
    blen = math.hypot(beach_len, drop)
    level.append(solid_box("Beach", (0, L - drop / 2 - 0.45, shore + beach_len / 2), (S, 1, blen), COL["sand"],
                           rotation=(slope, 0, 0)))
    level.append(solid_box("SeaFloor", (0, -0.1, shore + beach_len + (S / 2 - shore - beach_len) / 2),
                           (S, 1, S / 2 - shore - beach_len + 1), COL["sand"]))
    level.append(obj("Water", (0, W, 40), scale=(100, 1, 100), components=[mesh("plane", COL["water"] + [0.85])]))
    level.append(obj("OuterLand", (0, L - 0.02, -S / 2 - 200 + shore + 100), scale=(100, 1, 40),
                     components=[mesh("plane", COL["sand"])]))
    for name, c, s in (("EdgeSouth", (0, L + 5, -S / 2 - 0.5), (S + 2, 10, 1)),
                       ("EdgeNorth", (0, L + 5, S / 2 + 0.5), (S + 2, 10, 1)),
                       ("EdgeEast", (S / 2 + 0.5, L + 5, 0), (1, 10, S + 2)),
                       ("EdgeWest", (-S / 2 - 0.5, L + 5, 0), (1, 10, S + 2))):
        level.append(obj(name, c, scale=s, components=[{"type": "BoxCollider"}]))

    # The harbour: a stone quay along the shore with two piers, crates stacked on it.
    harbour = [solid_box("Quay", (30, L - 0.25 + 0.25, shore - 3), (70, 0.5, 8), COL["concrete"])]
    for n, px in enumerate((10.0, 45.0)):
        harbour.append(solid_box(f"Pier{n}", (px, L + 0.1, shore + 18), (6, 0.4, 36), COL["plank"]))
        for k in range(6):
            harbour.append(solid_box(f"Pier{n}Post{k}", (px + (2.6 if k % 2 else -2.6), (L + W) / 2 - 1.2, shore + 4 + k // 2 * 14),
                                     (0.4, L + 1.5, 0.4), COL["plank"]))
    crates = []
    for n in range(14):
        cx = rng.uniform(2, 60)
        cz = rng.uniform(shore - 6.5, shore + 0.5)
        stack = 2 if rng.random() < 0.3 else 1
        for s in range(stack):
            crates.append({"template": "level/crate", "name": f"Crate{len(crates)}",
                           "position": vec(cx, L + 0.5 + 0.6 + 1.2 * s, cz),
                           "rotation": vec(0, rng.uniform(-20, 20), 0)})
    harbour.append(obj("Crates", children=crates))
    for n, (fx, fz) in enumerate(((-5.0, shore - 14), (70.0, shore - 14), (20.0, shore - 16))):
        harbour.append(solid_box(f"Foundation{n}", (fx, L + 0.1, fz), (8, 0.2, 8), COL["concrete"]))
    level.append(obj("Harbour", children=harbour))

    # The treasure-box yard: a fenced square with a gap to enter.
    yard_c = (-55.0, 10.0)
    yw, yd = 22.0, 16.0
    fence = []
    for k, (c, s) in enumerate((((yard_c[0], yard_c[1] + yd / 2), (yw, 1.2, 0.2)),
                                ((yard_c[0] - yw / 2, yard_c[1]), (0.2, 1.2, yd)),
                                ((yard_c[0] + yw / 2, yard_c[1]), (0.2, 1.2, yd)),
                                ((yard_c[0] - yw / 2 + 4.5, yard_c[1] - yd / 2), (9, 1.2, 0.2)),
                                ((yard_c[0] + yw / 2 - 4.5, yard_c[1] - yd / 2), (9, 1.2, 0.2)))):
        fence.append(solid_box(f"Fence{k}", (c[0], L + 0.6, c[1]), s, COL["fence"]))
    level.append(obj("TreasureYard", children=fence))

    # The burnt town: roofless ruins with broken walls, ash on the ground.
    ruins = []
    n = 0
    for gx in range(4):
        for gz in range(3):
            if rng.random() < 0.2:
                continue
            cx, cz = -10 + gx * 16 + rng.uniform(-2, 2), -70 + gz * 18 + rng.uniform(-2, 2)
            yaw = rng.choice((0, 90, 180, 270)) + rng.uniform(-8, 8)
            w, d = rng.uniform(7, 10), rng.uniform(6, 8)
            parts = [solid_box("Ash", (0, 0.02, 0), (w + 3, 0.06, d + 3), COL["ash"], collider=False)]
            walls = [("Back", (0, d / 2), (w, 0.3)), ("Left", (-w / 2, 0), (0.3, d)), ("Right", (w / 2, 0), (0.3, d))]
            for name, (px, pz), (sx, sz) in walls:
                if rng.random() < 0.15:
                    continue
                hgt = rng.uniform(1.0, 3.2)
                parts.append(solid_box(f"Wall{name}", (px, hgt / 2, pz), (sx, hgt, sz), COL["burnt"]))
            side = (w - 2.0) / 2  # the front keeps its doorway
            for sgn in (-1, 1):
                hgt = rng.uniform(0.8, 2.8)
                parts.append(solid_box(f"WallFront{'L' if sgn < 0 else 'R'}", (sgn * (w / 2 - side / 2), hgt / 2, -d / 2),
                                       (side, hgt, 0.3), COL["burnt"]))
            for k in range(rng.randint(1, 3)):
                s = rng.uniform(0.4, 1.0)
                parts.append(solid_box(f"Rubble{k}", (rng.uniform(-w / 3, w / 3), s / 2, rng.uniform(-d / 3, d / 3)),
                                       (s * 1.5, s, s), COL["burnt"], rotation=(0, rng.uniform(0, 90), 0)))
            ruins.append(obj(f"Ruin{n}", (cx, L, cz), (0, yaw, 0), children=parts))
            n += 1
    level.append(obj("Ruins", children=ruins))

    markers = [
        treasure_yard(marker("TreasureBoxSpawner", (yard_c[0], L + 0.5, yard_c[1]), scale=(yw - 2, 1, yd - 2))),
        marker("EnemySpawner_Town", (14, L + 0.5, -52), scale=(50, 1, 40)),
        marker("EnemySpawner_Harbour", (30, L + 0.5, shore - 12), scale=(40, 1, 10)),
        marker("Vehicle_Car", (-30, L + 0.8, -20), (0, 90, 0)),
        item_spawner(marker("ItemSpawner_Town0", (-10, L + 0.5, -70), scale=(3, 1, 3))),
        item_spawner(marker("ItemSpawner_Town1", (22, L + 0.5, -52), scale=(3, 1, 3))),
        item_spawner(marker("ItemSpawner_Harbour", (30, L + 1.0, shore - 8), scale=(3, 1, 3))),
        marker("PlacingArea0", (-60, L, -60), scale=(24, 1, 24)),
        marker("PlacingArea1", (70, L, -40), scale=(24, 1, 24)),
    ] + [marker(f"SnappingArea{k}", (fx, L + 0.2, fz), scale=(8, 1, 8))
         for k, (fx, fz) in enumerate(((-5.0, shore - 14), (70.0, shore - 14), (20.0, shore - 16)))]
    level.append(obj("Markers", children=markers))

    spawns = []
    # Out of the zombies' town and harbour by the safe radius.
    for k, (sx, sz) in enumerate(((-40.0, -30.0), (-20.0, 0.0), (60.0, -5.0), (75.0, 5.0))):
        spawns.append({"template": "level/player_spawn", "name": f"PlayerSpawn{k}", "position": vec(sx, L + 0.1, sz),
                       "rotation": vec(0, math.degrees(math.atan2(20 - sx, shore - sz)), 0)})

    sun = obj("Sun", rotation=(12, -50, 0), components=[{"type": "Light", "color": hexcol("#ff9a5a"), "intensity": 1.2}])
    env = obj("Environment", components=[{
        "type": "RenderSettings", "ambientLight": [0.46, 0.38, 0.46], "fog": True, "fogColor": hexcol("#6b5a6e"),
        "fogStartDistance": 30, "fogEndDistance": 160, "skyTint": hexcol("#2a2440"),
        "skyHorizon": hexcol("#e0875a")}])
    cam_pos = (-38, L + 17, -92)
    menu_cam = obj("MenuCamera", cam_pos, look_rotation(cam_pos, (22, L, -8)),
                   components=[{"type": "Camera", "fieldOfView": 60, "nearClipPlane": 0.3, "farClipPlane": 500}])
    s0 = spawns[3]["position"]
    eye = (s0[0], s0[1] + 1.7, s0[2])
    spawn_cam = obj("SpawnCamera", eye, look_rotation(eye, (30, L + 1, shore)),
                    components=[{"type": "Camera", "enabled": False, "fieldOfView": 60, "nearClipPlane": 0.3,
                                 "farClipPlane": 500}])
    level.append(fly_over((15, L, -10), 80, L + 25, 6))
    objects = [obj("Level", components=[NAV], children=level), sun, env, day_night("ashbay"), fade(), menu_cam, spawn_cam] + spawns
    objects.append(vehicles_object([("vehicles/pickup", "Pickup", (-30, L + 0.1, -20), 90)]))
    return objects, {"spawns": [s["position"] for s in spawns]}


# ---- vehicles -------------------------------------------------------------------------------------

def vehicles_object(cars):
    """The level's cars: (template, name, position, yaw) each, under one "Vehicles" object."""
    return obj("Vehicles", children=[{"template": t, "name": n, "position": vec(*p), "rotation": vec(0, yaw, 0)}
                                     for (t, n, p, yaw) in cars])


def greyfield_vehicles(on_ground):
    # The pickup on the road south of the village, pointing down it (a straight 60 m ahead); the
    # jeep beside the road further south.
    (x0, z0), (x1, z1) = GF["road"][2], GF["road"][1]
    px, pz = x0 + (x1 - x0) * 0.1, z0 + (z1 - z0) * 0.1
    yaw = math.degrees(math.atan2(x1 - x0, z1 - z0))
    return vehicles_object([("vehicles/pickup", "Pickup", on_ground(px, pz, 0.1), yaw),
                            ("vehicles/jeep", "Jeep", on_ground(-10, -60, 0.1), 10)])

# ---- the HUD (screens over play) --------------------------------------------------------------

HUD_OWNED = {"HUD", "StyleManager", "Popup", "SupplyBox"}
PANEL_BG, PANEL_EDGE = "#141820", "#3a4250"
BUTTON, BUTTON_HOVER, BUTTON_DOWN = "#2a3140", "#3a4a60", "#1e2430"
SLOT = "#2a3140"


def rgba(h, a=1.0):
    return hexcol(h) + [a]


def ui(name, anchor=(0.5, 0.5), anchor_max=None, pos=(0, 0), size=(100, 100), pivot=None, comps=None,
       children=None, active=True):
    """A rectangle: anchors in the parent, the pivot's offset from them, and the size beyond them."""
    rect = {"type": "UiRect", "anchorMin": list(anchor), "anchorMax": list(anchor_max or anchor),
            "anchoredPosition": list(pos), "sizeDelta": list(size), "pivot": list(pivot or anchor)}
    o = {"name": name, "components": [rect] + (comps or [])}
    if children:
        o["children"] = children
    if not active:
        o["active"] = False
    return o


def image(colour, alpha=1.0, hit=True, sprite=None):
    c = {"type": "UiImage", "color": rgba(colour, alpha) if isinstance(colour, str) else colour}
    if not hit:
        c["raycastTarget"] = False
    if sprite:
        c["sprite"] = sprite
    return c


ANCHORS = ["UpperLeft", "UpperCenter", "UpperRight", "MiddleLeft", "MiddleCenter", "MiddleRight", "LowerLeft",
           "LowerCenter", "LowerRight"]


def text(t, size=18, align="MiddleLeft", colour=(1, 1, 1, 1)):
    return {"type": "UiText", "text": t, "fontSize": size, "alignment": ANCHORS.index(align), "color": list(colour),
            "raycastTarget": False, "wordWrap": False}


def label(name, t, fs=18, align="MiddleLeft", **kw):
    return ui(name, comps=[text(t, fs, align)], **kw)


def stretch(name, inset=0, comps=None, children=None):
    return ui(name, anchor=(0, 0), anchor_max=(1, 1), size=(-2 * inset, -2 * inset), pivot=(0.5, 0.5),
              comps=comps, children=children)


def action(target, component, method, argument=None):
    a = {"target": target, "component": component, "method": method}
    if argument is not None:
        a["argument"] = argument
    return a


def button(name, caption, actions, anchor=(0.5, 0.5), pos=(0, 0), size=(240, 44), pivot=None):
    base = hexcol(BUTTON)
    tint = lambda h: [r3(c / b) for c, b in zip(hexcol(h), base)] + [1]
    return ui(name, anchor=anchor, pos=pos, size=size, pivot=pivot, comps=[
        image(BUTTON),
        {"type": "UiButton", "highlightedColor": tint(BUTTON_HOVER), "pressedColor": tint(BUTTON_DOWN),
         "OnClick": actions}],
        children=[stretch("Label", comps=[text(caption, 18, "MiddleCenter")])])


def panel(name, size, pos=(0, 0), title=None, comps=None, children=None, anchor=(0.5, 0.5), active=False):
    """A named panel: a dark translucent plate with a thin edge and a heading."""
    kids = [stretch("Plate", 1, comps=[image(PANEL_BG, 0.92)])]
    if title:
        kids.append(label("Title", title, 28, "MiddleLeft", anchor=(0, 1), anchor_max=(1, 1), pos=(16, -12),
                          size=(-32, 36), pivot=(0, 1)))
    kids += children or []
    return ui(name, anchor=anchor, pos=pos, size=size, comps=[image(PANEL_EDGE, 0.92), {"type": "PanelInstance"}]
              + (comps or []), children=kids, active=active)


def grid_view(name, pos, size, loader):
    """A masked, scrolling area whose content the loader fills with slot views."""
    return ui(name, anchor=(0, 1), pos=pos, size=size, pivot=(0, 1), comps=[
        image("#0e1117", 0.6), {"type": "UiMask"}, {"type": "UiScrollRect", "content": loader + "/" + name + "/Content",
                                                    "horizontal": False}],
        children=[ui("Content", anchor=(0, 1), anchor_max=(1, 1), size=(0, 0), pivot=(0, 1))])


def slot_template():
    return ui("Slot", anchor=(0, 1), size=(64, 64), pivot=(0, 1), comps=[
        image(SLOT),
        {"type": "GUIItemCollector", "Icon": "Icon", "Num": "Num"},
        {"type": "DragItem"}, {"type": "DropSwapItem"}, {"type": "TooltipTrigger"}],
        children=[stretch("Icon", 6, comps=[image([1, 1, 1, 1], hit=False)]),
                  label("Num", "", 16, "LowerRight", anchor=(1, 0), pos=(-4, 2), size=(56, 20), pivot=(1, 0))])


def craft_row_template(selected):
    h = 96 if selected else 52
    kids = [ui("Icon", anchor=(0, 1), pos=(8, -6), size=(36, 36), pivot=(0, 1), comps=[image([1, 1, 1, 1], hit=False)]),
            label("Name", "", 18, anchor=(0, 1), anchor_max=(1, 1), pos=(54, -6), size=(-64, 36), pivot=(0, 1))]
    base = hexcol(BUTTON)
    hover = [r3(c / b) for c, b in zip(hexcol(BUTTON_HOVER), base)] + [1]
    kids.insert(0, stretch("Plate", 2, comps=[image("#34405a" if selected else BUTTON, 1.0, hit=False)]))
    comps = [image([0, 0, 0, 0]), {"type": "UiButton", "targetGraphic": "Plate", "highlightedColor": hover}]
    if selected:
        kids += [
            label("Needs", "needs:", 14, anchor=(0, 0), pos=(14, 12), size=(120, 26), pivot=(0, 0)),
            ui("Process", anchor=(0, 0), pos=(150, 15), size=(200, 20), pivot=(0, 0),
               comps=[{"type": "ValueBar", "Bar": "Process/BG/Fill", "BarBG": "Process/BG", "ValueText": "Process/Text",
                       "Value": 0, "ValueMax": 1}],
               children=[ui("BG", anchor=(0, 0), size=(200, 20), pivot=(0, 0), comps=[image(PANEL_BG, 1.0, hit=False)],
                            children=[ui("Fill", anchor=(0, 0.5), size=(200, 20), pivot=(0, 0.5),
                                         comps=[image("#e0b040", hit=False)])]),
                         stretch("Text", comps=[text("", 14, "MiddleCenter")])]),
            button("CraftButton", "Craft", [action(".", "GUICrafting", "ConfirmCraft")], anchor=(1, 0),
                   pos=(-10, 8), size=(140, 36), pivot=(1, 0)),
            button("Cancel", "Close", [action(".", "GUICrafting", "CancelCraft")], anchor=(1, 1), pos=(-10, -8),
                   size=(90, 32), pivot=(1, 1))]
        comps.append({"type": "GUICrafting", "Name": "Name", "Icon": "Icon", "Process": "Process",
                      "CraftButton": "CraftButton"})
    else:
        comps.append({"type": "GUICraft", "Name": "Name", "Icon": "Icon"})
    return ui("CraftRow", anchor=(0, 1), size=(520, h), pivot=(0, 1), comps=comps, children=kids)


def craft_need_template():
    return ui("Need", anchor=(0, 1), size=(520, 36), pivot=(0, 1), comps=[
        image(PANEL_BG, 0.8, hit=False),
        {"type": "GUIItemDataNeed", "Icon": "Icon", "Name": "Name", "Num": "Num",
         "Ready": rgba("#6fd06f"), "NotReady": rgba("#e05050")}],
        children=[ui("Icon", anchor=(0, 0.5), pos=(40, 0), size=(28, 28), pivot=(0, 0.5), comps=[image([1, 1, 1, 1], hit=False)]),
                  label("Name", "", 16, anchor=(0, 0.5), pos=(78, 0), size=(250, 30), pivot=(0, 0.5)),
                  label("Num", "", 16, "MiddleRight", anchor=(1, 0.5), pos=(-12, 0), size=(160, 30), pivot=(1, 0.5))])


def value_bar(name, caption, colour, y):
    path = "Canvas/Bars/" + name
    return ui(name, anchor=(0, 0), pos=(0, y), size=(300, 18), pivot=(0, 0), comps=[
        {"type": "ValueBar", "Bar": path + "/BG/Fill", "BarBG": path + "/BG", "ValueText": path + "/Value"}],
        children=[label("Caption", caption, 14, anchor=(0, 0.5), size=(56, 18), pivot=(0, 0.5)),
                  ui("BG", anchor=(0, 0.5), pos=(58, 0), size=(200, 14), pivot=(0, 0.5), comps=[image(PANEL_BG, 0.85)],
                     children=[ui("Fill", anchor=(0, 0.5), size=(200, 14), pivot=(0, 0.5), comps=[image(colour, hit=False)])]),
                  label("Value", "", 14, anchor=(0, 0.5), pos=(264, 0), size=(40, 18), pivot=(0, 0.5))])


def shortcut(i):
    path = f"Canvas/Shortcuts/Key{i + 1}"
    return ui(f"Key{i + 1}", anchor=(0, 0), pos=(i * 54, 0), size=(48, 48), pivot=(0, 0), comps=[
        image(PANEL_BG, 0.85),
        {"type": "GUIItemCollector", "Icon": path + "/Icon", "Num": path + "/Num", "UpdateEnabled": True},
        {"type": "DropShortcut", "ShortcutIndex": i, "Key": str(i + 1)}, {"type": "DragShortcut"}],
        children=[stretch("Icon", 5, comps=[image([1, 1, 1, 1], hit=False)]),
                  label("Number", str(i + 1), 12, "UpperLeft", anchor=(0, 1), pos=(3, -1), size=(20, 16), pivot=(0, 1)),
                  label("Num", "", 13, "LowerRight", anchor=(1, 0), pos=(-3, 1), size=(40, 16), pivot=(1, 0))])


def hud_template():
    hud = "Canvas/"
    grid_w, grid_h = 426, 360
    inventory = panel("Inventory", (458, 470), (-190, 10), "Inventory", comps=[
        {"type": "GUIPlayerItemLoader", "Canvas": hud + "Inventory/Grid/Content", "Item": "hud/slot", "Size": 6,
         "Spacing": 6, "Type": "Inventory"}], children=[
        grid_view("Grid", (16, -56), (grid_w, grid_h), hud + "Inventory"),
        button("Craft", "Crafting", [action(".", "CharacterHUDCanvas", "OpenPanelByName", "Craft")], anchor=(0, 0),
               pos=(16, 14), pivot=(0, 0), size=(200, 40)),
        label("Hint", "drag onto 1-9 for a shortcut", 14, "MiddleRight", anchor=(1, 0), pos=(-16, 14), size=(210, 40),
              pivot=(1, 0)),
        ui("Equipment", anchor=(1, 1), pos=(12, 0), size=(300, 200), pivot=(0, 1), comps=[
            image(PANEL_EDGE, 0.92), {"type": "EquipmentView", "Text": hud + "Inventory/Equipment/Text"}], children=[
            stretch("Plate", 1, comps=[image(PANEL_BG, 0.92)]),
            label("Title", "Equipped", 28, anchor=(0, 1), anchor_max=(1, 1), pos=(16, -12), size=(-32, 36), pivot=(0, 1)),
            ui("Captions", anchor=(0, 1), pos=(16, -56), size=(110, 130), pivot=(0, 1),
               comps=[text("In the hands\nHead\nBody\nBack\nFeet", 16, "UpperLeft", (0.7, 0.74, 0.8, 1))]),
            ui("Text", anchor=(0, 1), anchor_max=(1, 1), pos=(130, -56), size=(-146, 130), pivot=(0, 1),
               comps=[text("", 16, "UpperLeft")])])])
    trade = panel("InventoryTrade", (920, 470), (0, 10), "Storage", comps=[{"type": "TradePromptWindow"}], children=[
        ui("Mine", anchor=(0, 1), pos=(0, 0), size=(460, 470), pivot=(0, 1), comps=[
            {"type": "GUIPlayerItemLoader", "Canvas": hud + "InventoryTrade/Mine/Grid/Content", "Item": "hud/slot",
             "Size": 6, "Spacing": 6, "Type": "Inventory"}, {"type": "DropStockArea", "IsMine": True, "Type": "Inventory"}],
           children=[label("Caption", "Yours", 16, anchor=(0, 1), pos=(16, -50), size=(200, 22), pivot=(0, 1)),
                     grid_view("Grid", (16, -76), (grid_w, grid_h), hud + "InventoryTrade/Mine")]),
        ui("Stock", anchor=(1, 1), pos=(0, 0), size=(460, 470), pivot=(1, 1), comps=[
            {"type": "GUIIStockItemLoader", "Canvas": hud + "InventoryTrade/Stock/Grid/Content", "Item": "hud/slot",
             "Size": 6, "Spacing": 6, "Type": "Stock"}, {"type": "DropStockArea", "Type": "Stock"}],
           children=[label("Caption", "In the box", 16, anchor=(0, 1), pos=(18, -50), size=(200, 22), pivot=(0, 1)),
                     grid_view("Grid", (18, -76), (grid_w, grid_h), hud + "InventoryTrade/Stock")])])
    stock = panel("InventoryStock", (460, 470), (220, 10), "Trader", children=[
        ui("Goods", anchor=(0, 1), size=(460, 470), pivot=(0, 1), comps=[
            {"type": "GUIIStockItemLoader", "Canvas": hud + "InventoryStock/Goods/Grid/Content", "Item": "hud/slot",
             "Size": 6, "Spacing": 6, "Type": "Shop"}],
           children=[grid_view("Grid", (16, -56), (grid_w, grid_h + 20), hud + "InventoryStock/Goods")])])
    craft = panel("Craft", (560, 520), (0, 10), "Crafting", comps=[
        {"type": "GUICraftListLoader", "Canvas": hud + "Craft/List/Content", "GUICraftPrefab": "hud/craft_row",
         "GUICraftingPrefab": "hud/crafting_row", "GUICraftNeed": "hud/craft_need"}], children=[
        ui("List", anchor=(0, 1), pos=(16, -56), size=(528, 390), pivot=(0, 1), comps=[
            image("#0e1117", 0.6), {"type": "UiMask"},
            {"type": "UiScrollRect", "content": hud + "Craft/List/Content", "horizontal": False}],
           children=[ui("Content", anchor=(0, 1), anchor_max=(1, 1), size=(0, 0), pivot=(0, 1))]),
        button("Back", "Inventory", [action(".", "CharacterHUDCanvas", "OpenPanelByName", "Inventory")], anchor=(0, 0),
               pos=(16, 14), pivot=(0, 0), size=(200, 40))])
    menu = panel("InGameMenu", (300, 240), (0, 20), "Menu", comps=[{"type": "GameMenuCanvas"}], children=[
        button("Resume", "Resume", [action(hud + "InGameMenu", "GameMenuCanvas", "Resume")], pos=(0, -6)),
        button("Disconnect", "Leave the game", [action(hud + "InGameMenu", "GameMenuCanvas", "Disconnect")],
               pos=(0, -62))])
    bars = ui("Bars", anchor=(0, 0), pos=(24, 24), size=(300, 4 * 22), pivot=(0, 0), children=[
        value_bar("Armor", "Armour", "#8a9aa8", 66), value_bar("Health", "Health", "#d03a3a", 44),
        value_bar("Food", "Food", "#d0a030", 22), value_bar("Water", "Water", "#3a8ad0", 0)])
    shortcuts = ui("Shortcuts", anchor=(0.5, 0), pos=(0, 16), size=(9 * 54 - 6, 48), pivot=(0.5, 0),
                   children=[shortcut(i) for i in range(9)])
    canvas = stretch("Canvas", children=[bars, shortcuts, inventory, craft, trade, stock, menu])
    afterdead = ui("Afterdead", anchor=(0, 0), anchor_max=(1, 1), size=(0, 0), active=False, comps=[
        image("#4a2626", 0.6), {"type": "PanelInstance"},
        {"type": "AfterDeadHUD", "SpawnText": "Afterdead/Countdown", "SpawnButton": "Afterdead/Respawn",
         "KillerText": "Afterdead/Killer"}], children=[
        label("Title", "You died", 64, "MiddleCenter", pos=(0, 60), size=(800, 90)),
        label("Killer", "", 18, "MiddleCenter", pos=(0, 0), size=(600, 30)),
        label("Countdown", "", 28, "MiddleCenter", pos=(0, -44), size=(600, 40)),
        button("Respawn", "Respawn", [action("Afterdead", "AfterDeadHUD", "ReSpawn")], pos=(0, -100))])
    # Red at the screen's edges when hit, toward the attacker: three strips a side, so it deepens
    # toward the edge. The HUD sets each side's alpha; hidden while clear.
    def flash_side(name, anchor, anchor_max, pivot, thick_x, thick_y):
        strips = [ui(f"Strip{k}", anchor=anchor, anchor_max=anchor_max, size=(thick_x * f, thick_y * f), pivot=pivot,
                     comps=[image("#d03a3a", 0.0, hit=False)]) for k, f in enumerate((1.0, 0.6, 0.3))]
        return ui(name, anchor=(0, 0), anchor_max=(1, 1), size=(0, 0), active=False, children=strips)
    flash = ui("HitFlash", anchor=(0, 0), anchor_max=(1, 1), size=(0, 0), comps=[
        {"type": "AudioSource"},
        {"type": "HitFlash", "Top": "HitFlash/Top", "Bottom": "HitFlash/Bottom", "Left": "HitFlash/Left",
         "Right": "HitFlash/Right", "SoundPain": ["sounds/pain.wav"]}], children=[
        flash_side("Top", (0, 1), (1, 1), (0.5, 1), 0, 110), flash_side("Bottom", (0, 0), (1, 0), (0.5, 0), 0, 110),
        flash_side("Left", (0, 0), (0, 1), (0, 0.5), 140, 0), flash_side("Right", (1, 0), (1, 1), (1, 0.5), 140, 0)])
    drag = ui("DragIcon", size=(64, 64), active=False, comps=[image([1, 1, 1, 0.85], hit=False), {"type": "DragIconHanddle"}])
    details = ui("Tooltip", anchor=(0, 0), size=(280, 86), pivot=(0, 1), active=False, comps=[
        image(PANEL_EDGE, 0.95, hit=False), {"type": "TooltipDetails", "Header": "Tooltip/Header", "Content": "Tooltip/Content"}],
        children=[stretch("Plate", 1, comps=[image(PANEL_BG, 0.95, hit=False)]),
                  label("Header", "", 18, anchor=(0, 1), anchor_max=(1, 1), pos=(12, -8), size=(-24, 24), pivot=(0, 1)),
                  ui("Content", anchor=(0, 1), anchor_max=(1, 1), pos=(12, -34), size=(-24, 44), pivot=(0, 1),
                     comps=[dict(text("", 14, "UpperLeft", (0.8, 0.83, 0.88, 1)), wordWrap=True)])])
    use_buttons = lambda: [button("Use", "Use", [action("UseMenu", "TooltipUsing", "Use")], anchor=(0.5, 1), pos=(0, -8),
                                  size=(128, 32), pivot=(0.5, 1)),
                           button("Unequip", "Unequip", [action("UseMenu", "TooltipUsing", "Unequip")], anchor=(0.5, 1),
                                  pos=(0, -44), size=(128, 32), pivot=(0.5, 1)),
                           button("Drop", "Drop", [action("UseMenu", "TooltipUsing", "Delete")], anchor=(0.5, 1),
                                  pos=(0, -80), size=(128, 32), pivot=(0.5, 1))]
    sub = lambda n, kids: ui(n, anchor=(0, 0), anchor_max=(1, 1), size=(0, 0), comps=[{"type": "PanelInstance"}],
                             children=kids, active=False)
    use = ui("UseMenu", anchor=(0, 0), size=(144, 122), pivot=(0, 1), active=False, comps=[
        image(PANEL_EDGE, 0.95), {"type": "PanelsManager", "Pages": ["UseMenu/inventory", "UseMenu/Inventory",
                                                                      "UseMenu/Stock", "UseMenu/Shop"]},
        {"type": "TooltipUsing"}], children=[
        stretch("Plate", 1, comps=[image(PANEL_BG, 0.95, hit=False)]),
        sub("inventory", use_buttons()), sub("Inventory", use_buttons()),
        sub("Stock", [label("Hint", "drag it to move it", 14, "MiddleCenter", size=(130, 30))]),
        sub("Shop", [label("Hint", "drag it to buy it", 14, "MiddleCenter", size=(130, 30))])])
    return {"name": "HUD", "components": [
        {"type": "UiCanvas", "sortingOrder": 10}, {"type": "ScreenScale"},
        {"type": "CharacterHUDCanvas", "Pages": [hud + "Inventory", hud + "Craft", hud + "InventoryTrade",
                                                 hud + "InventoryStock", hud + "InGameMenu", "Afterdead"],
         "SecondItemLoader": hud + "InventoryTrade/Stock", "Canvas": "Canvas", "HPbar": hud + "Bars/Health",
         "FoodBar": hud + "Bars/Food", "WaterBar": hud + "Bars/Water", "ArmorBar": hud + "Bars/Armor",
         "ImageDrag": "DragIcon"},
        {"type": "TooltipsManager"}],
        "children": [flash, canvas, afterdead, details, use, drag]}


def popup_object():
    info = panel("Info", (440, 190), (0, 60), None, comps=[{"type": "PopUpInfo", "ContentText": "Popup/Info/Text"}],
                 children=[ui("Text", anchor=(0, 1), anchor_max=(1, 1), pos=(0, -20), size=(-40, 90), pivot=(0.5, 1),
                              comps=[dict(text("", 20, "MiddleCenter"), wordWrap=True)]),
                           button("Ok", "OK", [action("Popup/Info", "PopUpInfo", "Ok")], anchor=(0.5, 0), pos=(-64, 18),
                                  size=(120, 40), pivot=(0.5, 0)),
                           button("Close", "Close", [action("Popup/Info", "PopUpInfo", "Close")], anchor=(0.5, 0),
                                  pos=(64, 18), size=(120, 40), pivot=(0.5, 0))])
    info["components"] = [c for c in info["components"] if c["type"] != "PanelInstance"]
    return {"name": "Popup", "components": [
        {"type": "UiCanvas", "sortingOrder": 20}, {"type": "ScreenScale"},
        {"type": "Popup", "PopupObject": "Popup/Info", "PopupPasswordObject": "Popup/Password"}],
        "children": [info, {"name": "Password", "components": [{"type": "PopUpPassword"}]}]}


def supply_box(at):
    """A storage box by the first spawn point with a few things to start building with."""
    return {"name": "SupplyBox", "tag": "scene", "position": vec(*at), "components": [
        {"type": "NetworkIdentity"},
        {"type": "BoxCollider", "center": [0, 0.4, 0], "size": [1.2, 0.8, 0.8]},
        {"type": "CharacterInventory", "Limited": True, "LimitedSlot": 20, "StarterItems": [
            {"item": "items/wood", "Num": 8}, {"item": "items/stone", "Num": 4}, {"item": "items/canned_food", "Num": 2}]},
        {"type": "ItemStocker", "ActiveText": "Supply Box", "DistanceLimit": 2.0, "AddStarterItem": True}],
        "children": [obj("Body", (0, 0.35, 0), scale=(1.2, 0.7, 0.8), components=[mesh("box", hexcol("#8a6a3f"))]),
                     obj("Lid", (0, 0.75, 0), scale=(1.25, 0.1, 0.85), components=[mesh("box", hexcol("#6b4c2b"))])]}


def hud_objects(spawn):
    """The screens over play (the HUD, the popups, the scene's skins) and a box to try them on."""
    return [{"name": "StyleManager", "components": [{"type": "StyleManager", "Skins": ["gui/hud.json"]}]},
            popup_object(), {"name": "HUD", "template": "hud/hud"},
            supply_box((spawn[0] + 2.5, spawn[1], spawn[2] + 1.0))]


def hud_templates(tdir):
    return {os.path.join(tdir, "hud.json"): hud_template(), os.path.join(tdir, "slot.json"): slot_template(),
            os.path.join(tdir, "craft_row.json"): craft_row_template(False),
            os.path.join(tdir, "crafting_row.json"): craft_row_template(True),
            os.path.join(tdir, "craft_need.json"): craft_need_template()}


LEVELS = {"greyfield": greyfield, "ashbay": ashbay}


# ---- writing -----------------------------------------------------------------------------------

# ---- storage, trade and building ---------------------------------------------------------------

TRADER_WARES = ["items/canned_food", "items/water_bottle", "items/medkit", "items/rifle_rounds"]
CRATE_LOOT = ["items/canned_food", "items/water_bottle", "items/rifle_rounds", "items/shotgun_shells",
              "items/wood", "items/stone", "items/medkit"]


def harbour_crate_template():
    """A harbour crate that is a storage box: any character may open it and take or leave items."""
    return obj("HarbourCrate", tag="scene", scale=(1.2, 1.2, 1.2), components=[
        {"type": "NetworkIdentity"}, mesh("box", COL["crate"]), {"type": "BoxCollider"},
        {"type": "CharacterInventory", "Limited": True, "LimitedSlot": 12},
        {"type": "ItemStocker", "ActiveText": "Crate", "DistanceLimit": 2.5, "AddStarterItem": True}])


def find_child(o, name):
    for c in o.get("children", []):
        if c.get("name") == name:
            return c
    return None


def storage_and_building(name, objects, info, seed):
    """Placed objects' save, placing and snapping areas, the trees' manager, the trader and the
    harbour's storage crates. Its own random source, so the rest of the layout stays as it is."""
    rng = random.Random(f"{name}:storage:{seed}")
    level = next(o for o in objects if o["name"] == "Level")
    objects.append(obj("SceneSave", components=[{"type": "NetworkIdentity"}, {"type": "SceneSave"}]))
    ground_area = {"type": "PlacingArea", "KeyPair": [""]}
    if name == "greyfield":
        terrain = find_child(level, "Terrain")
        terrain["components"] = [{"type": "NetworkIdentity"}] + terrain["components"] + [
            ground_area, {"type": "TreesManager", "TreeHP": 200, "DropNum": 4, "ResetTime": 600,
                          "WoodDrop": "items/wood"}]
        vx, hv, vz = info["village"]
        wares = [{"item": w, "Num": n} for w, n in zip(TRADER_WARES, (6, 6, 3, 40))]
        body, head = hexcol("#7a5230"), hexcol("#e0b890")
        # Beside the road through the square, his stall toward it.
        tx, tz = vx + 6.5, vz - 3.0
        objects.append(obj("Trader", (tx, hv, tz), (0, -66, 0), tag="scene", components=[
            {"type": "NetworkIdentity"},
            # A trigger: the interaction ray finds him, and the walkers' mesh stays as the level made it.
            {"type": "BoxCollider", "isTrigger": True, "center": [0, 0.9, 0], "size": [0.8, 1.8, 0.8]},
            {"type": "CharacterInventory", "StarterItems": wares},
            {"type": "ItemStocker", "ActiveText": "Trader", "DistanceLimit": 3.0, "AddStarterItem": True},
            {"type": "ItemShop", "Items": TRADER_WARES},
            {"type": "NPCDialogManager"}], children=[
            obj("Body", (0, 0.8, 0), scale=(0.6, 0.8, 0.6), components=[mesh("capsule", body)]),
            obj("Head", (0, 1.65, 0), scale=(0.35, 0.35, 0.35), components=[mesh("sphere", head)]),
            obj("Stall", (0, 0.45, 0.9), scale=(1.6, 0.9, 0.6), components=[mesh("box", COL["crate"])])]))
        eye = (tx - 1.0, hv + 2.2, tz - 6.0)
        objects.append(obj("TraderCamera", eye, look_rotation(eye, (tx, hv + 1.0, tz)), components=[
            {"type": "Camera", "enabled": False, "fieldOfView": 60, "nearClipPlane": 0.3, "farClipPlane": 600}]))
    if name == "ashbay":
        for part in ("Land", "Beach"):
            o = find_child(level, part)
            o["components"].append(dict(ground_area))
        harbour = find_child(level, "Harbour")
        find_child(harbour, "Quay")["components"].append(dict(ground_area))
        crates = find_child(harbour, "Crates")
        # The crates standing on the quay are storage; those stacked on top stay plain.
        for c in crates["children"]:
            if abs(c["position"][1] - (AB["land"] + 1.1)) < 0.01:
                c["template"] = "level/harbour_crate"
                loot = rng.sample(CRATE_LOOT, 2)
                c["overrides"] = {"CharacterInventory": {"StarterItems": [
                    {"item": loot[0], "Num": rng.randint(1, 4)}, {"item": loot[1], "Num": rng.randint(1, 4)}]}}
        # Each foundation offers wall places along its edges and one in its middle.
        pads = [o for o in harbour["children"] if re.match(r"^Foundation\d+$", o["name"])]
        for pad in pads:
            fx, fy, fz = pad["position"]
            sx, sy, sz = pad["scale"]
            top = fy + sy / 2
            snaps = []
            for k, off in enumerate((-3.0, -1.0, 1.0, 3.0)):
                for side, (px, pz, yaw) in enumerate(((fx + off, fz - sz / 2 + 0.1, 0), (fx + off, fz + sz / 2 - 0.1, 180),
                                                       (fx - sx / 2 + 0.1, fz + off, 90), (fx + sx / 2 - 0.1, fz + off, 270))):
                    snaps.append(obj(f"Wall{side}_{k}", (px, top, pz), (0, yaw, 0), components=[
                        {"type": "PlacingArea", "Snap": True, "KeyPair": [""]},
                        {"type": "BoxCollider", "isTrigger": True, "center": [0, 0.15, 0], "size": [1.8, 0.3, 0.6]}]))
            snaps.append(obj("Middle", (fx, top, fz), components=[
                {"type": "PlacingArea", "Snap": True, "KeyPair": [""]},
                {"type": "BoxCollider", "isTrigger": True, "center": [0, 0.15, 0], "size": [1.5, 0.3, 1.5]}]))
            harbour["children"].append(obj(pad["name"] + "Snaps", children=snaps))
        fx, fy, fz = pads[2]["position"]
        eye = (fx - 9, fy + 7, fz - 12)
        objects.append(obj("HarbourCamera", eye, look_rotation(eye, (fx + 2, fy, fz + 6)), components=[
            {"type": "Camera", "enabled": False, "fieldOfView": 60, "nearClipPlane": 0.3, "farClipPlane": 500}]))


def dumps(value, indent=0):
    """JSON with two-space indents; arrays of plain numbers stay on one line (wrapped when long)."""
    pad = "  " * indent
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = [f'{pad}  {json.dumps(k)}: {dumps(v, indent + 1)}' for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(value, list):
        if not value:
            return "[]"
        if all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in value):
            nums = [json.dumps(v) for v in value]
            if len(nums) <= 16:
                return "[" + ", ".join(nums) + "]"
            lines = [", ".join(nums[i:i + 20]) for i in range(0, len(nums), 20)]
            return "[\n" + ",\n".join(pad + "  " + ln for ln in lines) + "\n" + pad + "]"
        if all(isinstance(v, dict) and len(json.dumps(v)) < 150 for v in value) and len(value) > 16:
            return "[\n" + ",\n".join(pad + "  " + json.dumps(v) for v in value) + "\n" + pad + "]"
        return "[\n" + ",\n".join(pad + "  " + dumps(v, indent + 1) for v in value) + "\n" + pad + "]"
    return json.dumps(value)


def same_json(a, b):
    """Equal content whatever the layout (objects others add may be written in their own style)."""
    try:
        return json.loads(a) == json.loads(b)
    except ValueError:
        return False


def owned(o):
    name = o.get("name", "")
    return name in OWNED_NAMES or name in HUD_OWNED or bool(OWNED_PATTERN.match(name))


def merge(existing, generated):
    kept = [o for o in existing.get("objects", []) if not owned(o)]
    out = dict(existing)
    out["objects"] = kept + generated
    return out


def outputs(name, seed, assets):
    rng = random.Random(f"{name}:{seed}")
    generated, info = LEVELS[name](rng)
    storage_and_building(name, generated, info, seed)
    generated = generated + hud_objects(info["spawns"][0])
    path = os.path.join(assets, "scenes", name + ".json")
    existing = {"objects": []}
    if os.path.exists(path):
        with open(path) as f:
            existing = json.load(f)
    files = {path: dumps(merge(existing, generated)) + "\n"}
    tdir = os.path.join(assets, "templates", "level")
    files[os.path.join(tdir, "house.json")] = dumps(house_template()) + "\n"
    files[os.path.join(tdir, "crate.json")] = dumps(crate_template()) + "\n"
    files[os.path.join(tdir, "harbour_crate.json")] = dumps(harbour_crate_template()) + "\n"
    for path, t in hud_templates(os.path.join(assets, "templates", "hud")).items():
        files[path] = dumps(t) + "\n"
    return files, info


# ---- layout rules ---------------------------------------------------------------------------------

ROAD_MARGIN = 2.0   # m of open ground kept either side of a road, beyond its half width
SAFE_RADIUS = 25.0  # m from a player spawn point to the nearest place an AI spawner may use


def level_roads(name):
    return [GF["road"]] if name == "greyfield" else []


def rect_distance(p, centre, size):
    dx = max(abs(p[0] - centre[0]) - size[0] / 2, 0.0)
    dz = max(abs(p[1] - centre[1]) - size[1] / 2, 0.0)
    return math.hypot(dx, dz)


def layout_problems(name, scene):
    """What breaks the layout rules in a merged scene: houses, fields and spawn points on a road or
    its margin, and AI spawn areas within the safe radius of a player spawn point."""
    problems = []
    objects = scene.get("objects", [])
    spawns = [(o["name"], (o["position"][0], o["position"][2])) for o in objects if OWNED_PATTERN.match(o.get("name", ""))]
    level = next((o for o in objects if o.get("name") == "Level"), {"children": []})
    clear = GF["road_width"] / 2 + ROAD_MARGIN
    for road in level_roads(name):
        village = find_child(level, "Village") or {"children": []}
        for h in village.get("children", []):
            corners = footprint(h["position"], h.get("rotation", [0, 0, 0])[1], HOUSE["w"] + 0.6, HOUSE["d"] + 0.8)
            d = polygon_distance_to_path(corners, road)
            if d < clear:
                problems.append(f"{h['name']} is {d:.1f} m from the road (at least {clear:.1f})")
        fields = find_child(level, "Fields") or {"children": []}
        for f in fields.get("children", []):
            x, _, z = f["position"]
            sx, _, sz = f.get("scale", [1, 1, 1])
            corners = [(x - sx / 2, z - sz / 2), (x + sx / 2, z - sz / 2), (x + sx / 2, z + sz / 2), (x - sx / 2, z + sz / 2)]
            d = polygon_distance_to_path(corners, road)
            if d < clear:
                problems.append(f"{f['name']} is {d:.1f} m from the road (at least {clear:.1f})")
        for n, p in spawns:
            d = min(seg_distance(p, a, b)[0] for a, b in zip(road, road[1:]))
            if d < clear:
                problems.append(f"{n} is {d:.1f} m from the road (at least {clear:.1f})")
    for o in objects:
        for c in o.get("components", []):
            if c.get("type") != "EnemySpawner" or not any(str(t).startswith("characters/") for t in c.get("Objectman", [])):
                continue
            centre = (o["position"][0], o["position"][2])
            size = (o.get("scale", [1, 1, 1])[0], o.get("scale", [1, 1, 1])[2])
            for n, p in spawns:
                d = rect_distance(p, centre, size)
                if d < SAFE_RADIUS:
                    problems.append(f"{o['name']} spawns {d:.1f} m from {n} (at least {SAFE_RADIUS:.0f})")
    return problems


def main():
    ap = argparse.ArgumentParser(description="Generate the level scenes.")
    ap.add_argument("levels", nargs="*", help="greyfield, ashbay (default: both)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--check", action="store_true", help="only compare with the files on disk")
    ap.add_argument("--assets", default=ASSETS, help="assets folder to write into (default: the repository's)")
    args = ap.parse_args()
    unknown = [n for n in args.levels if n not in LEVELS]
    if unknown:
        ap.error("unknown level: " + ", ".join(unknown))
    stale = []
    bad = []
    for name in args.levels or sorted(LEVELS):
        files, info = outputs(name, args.seed, args.assets)
        scene_path = os.path.join(args.assets, "scenes", name + ".json")
        problems = layout_problems(name, json.loads(files[scene_path]))
        if problems:
            bad += [f"{name}: {p}" for p in problems]
            continue
        for path, text in files.items():
            old = open(path).read() if os.path.exists(path) else None
            if old == text or (args.check and old is not None and same_json(old, text)):
                continue
            if args.check:
                stale.append(path)
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
        print(name, json.dumps(info, default=lambda v: [r3(x) for x in v]))
    if bad:
        print("layout rules broken (nothing written for these levels):\n  " + "\n  ".join(bad), file=sys.stderr)
        return 1
    if stale:
        print("out of date (run scripts/levelgen.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
