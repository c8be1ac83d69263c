/*
 * Gives a test its own world with physics and builds objects with a single collider in it. The
 * box, sphere and capsule helpers create an object, add the collider, set its size and then sync,
 * so queries can find it at once without a tick. Settings changed on the returned collider come
 * after that sync. Step moves the world on by whole fixed steps.
 */
#pragma once
// A world with physics and helpers to put simple shapes into it.
#include <gtest/gtest.h>

#include "engine/world.h"
#include "physics/character_controller.h"
#include "physics/collider.h"
#include "physics/physics_world.h"
#include "physics/rigidbody.h"

namespace vantor::physics::testing {

class PhysicsTest : public ::testing::Test {
protected:
    // Must stay declared before physics, which is initialized from it.
    World world;
    PhysicsWorld& physics = PhysicsWorld::Get(world);

    // Does not sync: a test that adds its own components calls SyncTransforms or Step afterwards.
    SceneObject& Object(const char* name, const Vec3& pos, int layer = 0, const Quat& rot = QuatIdentity()) {
        SceneObject& o = world.CreateObject(name);
        o.transform().SetPosition(pos);
        o.transform().SetRotation(rot);
        o.SetLayer(layer);
        return o;
    }
    BoxCollider& Box(const char* name, const Vec3& pos, const Vec3& size, int layer = 0,
                     const Quat& rot = QuatIdentity()) {
        auto& b = Object(name, pos, layer, rot).AddComponent<BoxCollider>();
        b.size = size;
        physics.SyncTransforms();
        return b;
    }
    SphereCollider& Sphere(const char* name, const Vec3& pos, float radius, int layer = 0) {
        auto& s = Object(name, pos, layer).AddComponent<SphereCollider>();
        s.radius = radius;
        physics.SyncTransforms();
        return s;
    }
    CapsuleCollider& Capsule(const char* name, const Vec3& pos, float radius, float height, int layer = 0) {
        auto& c = Object(name, pos, layer).AddComponent<CapsuleCollider>();
        c.radius = radius;
        c.height = height;
        physics.SyncTransforms();
        return c;
    }
    // A flat floor whose top is at y = 0.
    BoxCollider& Floor(float half = 20.0f) { return Box("Floor", {0, -0.5f, 0}, {half * 2, 1, half * 2}); }
    // Ticks by exactly one fixed step at a time, so results do not depend on real time.
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) world.Tick(world.clock().fixedDeltaTime());
    }
};

}  // namespace vantor::physics::testing
