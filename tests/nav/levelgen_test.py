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

    def test_an_ai_spawner_by_a_spawn_point_is_refused_and_nothing_written(self):
        with open(self.scene) as f:
            scene = json.load(f)
        # Kept as it is by the generator, so the rule must look at what the scene keeps too.
        scene["objects"].append({"name": "Spawner_Here", "position": [44.0, 9.0, 70.0], "scale": [10, 1, 10],
                                 "components": [{"type": "EnemySpawner", "Objectman": ["characters/walker"]}]})
        with open(self.scene, "w") as f:
            json.dump(scene, f)
        before = open(self.scene).read()
        for args in ((), ("--check",)):
            r = run("greyfield", "--assets", self.dir, *args)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn("Spawner_Here spawns", r.stderr)
            self.assertIn("PlayerSpawn0", r.stderr)
            self.assertEqual(open(self.scene).read(), before)

    def test_layout_rules(self):
        sys.path.insert(0, os.path.dirname(GEN))
        import levelgen
        house = {"name": "House0", "rotation": [0, 0, 0]}
        spawn = {"name": "PlayerSpawn0", "position": [100.0, 0.0, -100.0]}
        far_house = dict(house, position=[100.0, 0.0, 0.0])
        cases = [
            ("a house across the road", [dict(house, position=[35.0, 0.0, 20.0])], "House0 is 0.0 m"),
            ("a house by the road", [dict(house, position=[42.0, 0.0, 20.0])], "House0 is"),
            ("a field on the road's margin",
             [{"name": "Fields", "children": [{"name": "Field0", "position": [28.0, 0, 20.0], "scale": [10, 1, 10]}]}],
             "Field0 is"),
            ("a spawn point on the road", [far_house], "PlayerSpawn1 is 0.0 m"),
            ("all clear", [far_house], None),
        ]
        for name, parts, problem in cases:
            with self.subTest(name):
                village = [p for p in parts if "position" in p and p["name"].startswith("House")]
                level = {"name": "Level", "children": [{"name": "Village", "children": village}] +
                         [p for p in parts if p["name"] == "Fields"]}
                objects = [level, spawn]
                if name == "a spawn point on the road":
                    objects.append({"name": "PlayerSpawn1", "position": [35.0, 0.0, 20.0]})
                problems = levelgen.layout_problems("greyfield", {"objects": objects})
                if problem is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(problem in p for p in problems), problems)

    def test_unknown_level_is_refused(self):
        r = run("nowhere", "--assets", self.dir)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("unknown level", r.stderr)


if __name__ == "__main__":
    unittest.main()
