#!/usr/bin/env python3
"""The level generator: replaces only what it owns, is deterministic, and the committed levels are its output."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GEN = os.path.join(ROOT, "scripts", "levelgen.py")


def run(*args):
    return subprocess.run([sys.executable, GEN, *args], capture_output=True, text=True)


class LevelGenerator(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        os.makedirs(os.path.join(self.dir, "scenes"))
        self.scene = os.path.join(self.dir, "scenes", "greyfield.json")
        with open(self.scene, "w") as f:
            json.dump({"objects": [
                {"name": "Boot", "components": [{"type": "VantorManager"}]},
                {"name": "PlayerSpawn0", "position": [0, 1, 0]},
                {"name": "PlayerSpawn9", "position": [5, 1, 0]},
                {"name": "Level", "children": [{"name": "Old"}]},
                {"name": "PlayerManager", "components": [{"type": "PlayerManager", "AutoRespawn": True}]},
                {"name": "PlayerSpawnArea"}]}, f)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def objects(self):
        with open(self.scene) as f:
            return json.load(f)["objects"]

    def test_keeps_foreign_objects_in_order_and_replaces_its_own(self):
        r = run("greyfield", "--assets", self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        names = [o["name"] for o in self.objects()]
        self.assertEqual(names[:3], ["Boot", "PlayerManager", "PlayerSpawnArea"])
        self.assertEqual(self.objects()[1]["components"][0]["AutoRespawn"], True)
        self.assertEqual(names.count("Level"), 1)
        self.assertEqual(sorted(n for n in names if n.startswith("PlayerSpawn") and n[11:].isdigit()),
                         [f"PlayerSpawn{i}" for i in range(8)])
        level = next(o for o in self.objects() if o["name"] == "Level")
        self.assertNotIn("Old", [c["name"] for c in level["children"]])
        terrain = next(c for c in next(c for c in level["children"] if c["name"] == "Terrain")["components"]
                       if c["type"] == "Terrain")
        self.assertEqual(len(terrain["heights"]), terrain["heightmapResolution"] ** 2)
        self.assertEqual(len(terrain["treeInstances"]), 600)

    def test_same_seed_same_bytes_other_seed_other_level(self):
        run("greyfield", "--assets", self.dir)
        first = open(self.scene).read()
        self.assertEqual(run("greyfield", "--assets", self.dir, "--check").returncode, 0)
        with open(self.scene, "w") as f:  # another layout of the same content is up to date
            json.dump(json.loads(first), f, indent=4)
        self.assertEqual(run("greyfield", "--assets", self.dir, "--check").returncode, 0)
        run("greyfield", "--assets", self.dir, "--seed", "2")
        self.assertNotEqual(open(self.scene).read(), first)
        r = run("greyfield", "--assets", self.dir, "--check")
        self.assertEqual(r.returncode, 1)
        self.assertIn("greyfield.json", r.stderr)

    def test_committed_levels_are_up_to_date(self):
        r = run("--check")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_unknown_level_is_refused(self):
        r = run("nowhere", "--assets", self.dir)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("unknown level", r.stderr)


if __name__ == "__main__":
    unittest.main()
