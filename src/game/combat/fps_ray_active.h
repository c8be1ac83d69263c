/*
 * Gives a character the rays and overlaps behind its attacks and interaction, mostly through the
 * CharacterRayActions interface. The public calls are thin fronts for three private workers,
 * except ShootRayOnce, which casts its own ray.
 */
#pragma once
#include <string>
#include <vector>

#include "engine/component.h"
#include "game/characters/character_services.h"

namespace vantor::game {

// A character's rays and overlaps: attacks become "OnHit" packages, the interaction control
// "Pickup" (server) and "PickupLocal" (owner), the view ray "GetInfo".
class FPSRayActive : public Component, public CharacterRayActions {
    VANTOR_COMPONENT(FPSRayActive, Component)
public:
    // Length of the three interaction rays, measured from the origin the caller passes.
    static constexpr float kInteractReach = 3.0f;

    // Damage rays pass through objects with these tags. Overlaps, interaction rays and
    // ShootRayOnce do not read the list.
    std::vector<std::string> IgnoreTag{"Player"};
    // Marks hits for rays::Deliveries; like IgnoreTag, it is read by DamageRays alone.
    std::vector<std::string> DestroyerTag{"scene"};

    // One ray per entry of direction, so a shot of eight pellets passes eight entries.
    bool ShootRay(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float size,
                  int32_t hitmax, const std::string& id, const std::string& team) override;
    bool ShootRayTest(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float size,
                      int32_t hitmax, const std::string& id, const std::string& team);
    void ShootRayOnce(const Vec3& origin, const Vec3& direction, const std::string& id, const std::string& team);
    // Here size is the radius of a sphere, where ShootRay takes it as a length.
    bool Overlap(const Vec3& origin, const Vec3& forward, int32_t damage, float size, float dot,
                 const std::string& id, const std::string& team) override;
    // Sends no message, unlike ShootRayTest, which sends "OnHitTest".
    bool OverlapTest(const Vec3& origin, const Vec3& forward, int32_t damage, float size, float dot,
                     const std::string& id, const std::string& team) override;
    void CheckingRay(const Vec3& origin, const Vec3& direction) override;
    void ActiveRay(const Vec3& origin, const Vec3& direction) override;
    void ActiveLocalRay(const Vec3& origin, const Vec3& direction) override;

    static void Reflect(Reflector<FPSRayActive>& r) {
        r.field("IgnoreTag", &FPSRayActive::IgnoreTag);
        r.field("DestroyerTag", &FPSRayActive::DestroyerTag);
    }

private:
    bool DamageRays(const char* message, const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage,
                    float size, int32_t hitmax, const std::string& id, const std::string& team);
    bool Area(bool deliver, const Vec3& origin, const Vec3& forward, int32_t damage, float size, float dot,
              const std::string& id, const std::string& team);
    template <class Deliver>
    void ShortRay(const Vec3& origin, const Vec3& direction, Deliver&& deliver);
};

}  // namespace vantor::game
