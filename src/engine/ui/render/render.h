#pragma once
// What a scene says about how it looks: mesh renderers, the sun, cameras and the render
// settings. Plain data that loads and answers in every world; only the windowed client draws it.
#include <string>

#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor {

// How the sun's (or moon's) shadows are drawn: the player's choice, kept in the preferences under
// kShadowQualityKey as an int (0 off, 1 low, 2 high; high when never chosen).
enum class ShadowQuality { Off = 0, Low = 1, High = 2 };
inline constexpr const char* kShadowQualityKey = "ShadowQuality";
ShadowQuality ShadowQualityOf(World& world);
ShadowQuality NextShadowQuality(ShadowQuality q);  // off, low, high, then off again
const char* ShadowQualityName(ShadowQuality q);    // "Off", "Low", "High"

enum class PrimitiveType : uint8_t { Box, Sphere, Capsule, Cylinder, Plane };
// "box"/"cube", "sphere", "capsule", "cylinder", "plane"; false for anything else.
bool ParsePrimitive(std::string_view name, PrimitiveType& out);

// A primitive mesh drawn with the object's transform: a unit box, a sphere of diameter 1,
// a capsule and a cylinder 2 high and 1 across (along Y), a 10 × 10 plane facing +Y.
class MeshRenderer : public Component {
    VANTOR_COMPONENT(MeshRenderer, Component)
public:
    std::string primitive = "box";
    Color color{1, 1, 1, 1};
    AssetRef texture;        // none: the colour alone; else the texture tinted by the colour
    Vec2 textureScale{1, 1};

    PrimitiveType type() const;
    void Awake() override;

    static void Reflect(Reflector<MeshRenderer>& r) {
        r.field("primitive", &MeshRenderer::primitive);
        r.field("color", &MeshRenderer::color);
        r.field("texture", &MeshRenderer::texture);
        r.field("textureScale", &MeshRenderer::textureScale);
    }

private:
    PrimitiveType type_ = PrimitiveType::Box;
};

// Marks a hierarchy drawn after the world over a cleared depth buffer, with a near clip of a
// few millimetres: held first-person items never sink into walls the eye stands close to.
class OverlayView : public Component {
    VANTOR_COMPONENT(OverlayView, Component)
public:
    static constexpr float kNearClip = 0.01f;
    static void Reflect(Reflector<OverlayView>&) {}
};

// The directional light: shines along its transform's forward direction.
class Light : public Component {
    VANTOR_COMPONENT(Light, Component)
public:
    Color color{1.0f, 0.96f, 0.9f, 1};
    float intensity = 1.0f;
    Vec3 direction() const { return transform().forward(); }

    static void Reflect(Reflector<Light>& r) {
        r.field("color", &Light::color);
        r.field("intensity", &Light::intensity);
    }
};

class Camera : public Component {
    VANTOR_COMPONENT(Camera, Component)
public:
    float fieldOfView = 60.0f;  // vertical, degrees
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000.0f;
    Color backgroundColor{0.19f, 0.30f, 0.47f, 1};
    bool clearToSky = true;  // clear with the render settings' sky tint instead of backgroundColor
    int depth = 0;           // the camera with the largest depth draws last (on top)

    // The enabled camera tagged "MainCamera" with the largest depth, else the enabled one with
    // the largest depth (the first on a tie); null when none.
    static Camera* main();
    static Camera* main(World& world);

    // Screen pixels from the bottom left; z = distance in front of the camera.
    Vec3 WorldToScreenPoint(const Vec3& world) const;
    Vec3 WorldToScreenPoint(const Vec3& world, float screenWidth, float screenHeight) const;
    // A ray from the camera through a screen point (bottom-left pixels): origin and direction.
    void ScreenPointToRay(Vec2 screen, Vec3& origin, Vec3& direction) const;
    float aspect() const;
    Mat4 viewMatrix() const;
    Mat4 projectionMatrix(float aspect) const;

    static void Reflect(Reflector<Camera>& r) {
        r.field("fieldOfView", &Camera::fieldOfView);
        r.field("nearClipPlane", &Camera::nearClipPlane);
        r.field("farClipPlane", &Camera::farClipPlane);
        r.field("backgroundColor", &Camera::backgroundColor);
        r.field("clearToSky", &Camera::clearToSky);
        r.field("depth", &Camera::depth);
    }
};

// Ambient light, fog and the sky's colour. A scene holds one (the first enabled is used);
// without any, the defaults below apply.
class RenderSettings : public Component {
    VANTOR_COMPONENT(RenderSettings, Component)
public:
    Color ambientLight{0.35f, 0.37f, 0.42f, 1};
    bool fog = false;
    Color fogColor{0.6f, 0.65f, 0.7f, 1};
    float fogStartDistance = 20.0f;  // linear fog when fogDensity is 0
    float fogEndDistance = 120.0f;
    float fogDensity = 0.0f;         // > 0: exponential squared fog
    Color skyTint{0.45f, 0.62f, 0.85f, 1};  // overhead
    Color skyHorizon{0, 0, 0, 0};           // at the horizon; alpha 0: the fog colour with fog, else the tint

    // The world's active settings (an enabled component, or the world's defaults); game code
    // may change them (the day's colours).
    static RenderSettings& Of(World& world);

    static void Reflect(Reflector<RenderSettings>& r) {
        r.field("ambientLight", &RenderSettings::ambientLight);
        r.field("fog", &RenderSettings::fog);
        r.field("fogColor", &RenderSettings::fogColor);
        r.field("fogStartDistance", &RenderSettings::fogStartDistance);
        r.field("fogEndDistance", &RenderSettings::fogEndDistance);
        r.field("fogDensity", &RenderSettings::fogDensity);
        r.field("skyTint", &RenderSettings::skyTint);
        r.field("skyHorizon", &RenderSettings::skyHorizon);
    }
};

}  // namespace vantor
