/*
 * Works out what to draw and from where: primitive types, the main camera, the mapping between
 * world and screen, and the shadow and render settings in force. Both mapping directions use the
 * same view and projection matrices, so screen points and rays agree. An unknown primitive, a bad
 * clip range or a missing settings component falls back to a default.
 */
#include "engine/ui/render/render.h"

#include <glm/gtc/matrix_transform.hpp>

#include "engine/input/input.h"
#include "engine/text.h"

namespace vantor {

bool ParsePrimitive(std::string_view name, PrimitiveType& out) {
    std::string n = ToLower(name);
    if (n == "box" || n == "cube") out = PrimitiveType::Box;
    else if (n == "sphere") out = PrimitiveType::Sphere;
    else if (n == "capsule") out = PrimitiveType::Capsule;
    else if (n == "cylinder") out = PrimitiveType::Cylinder;
    else if (n == "plane") out = PrimitiveType::Plane;
    else return false;
    return true;
}

// Parses the name on each call, so a change to primitive after Awake takes effect; an unknown name
// yields the type Awake stored.
PrimitiveType MeshRenderer::type() const {
    PrimitiveType t = type_;
    ParsePrimitive(primitive, t);
    return t;
}

void MeshRenderer::Awake() {
    if (!ParsePrimitive(primitive, type_))
        world().log().warn("MeshRenderer on \"{}\": unknown primitive \"{}\", drawing a box", object().name(), primitive);
}

Camera* Camera::main(World& world) {
    Camera* tagged = nullptr;
    Camera* any = nullptr;
    // The largest depth wins (the first on a tie): a player's eye camera comes before the
    // scene's own camera without switching that one off.
    for (Camera* c : world.FindObjectsOfType<Camera>()) {
        if (c->object().CompareTag("MainCamera") && (!tagged || c->depth > tagged->depth)) tagged = c;
        if (!any || c->depth > any->depth) any = c;
    }
    // The tag outranks depth: a tagged camera at depth 0 wins over an untagged one at depth 10.
    return tagged ? tagged : any;
}

Camera* Camera::main() {
    World* w = World::Current();
    return w ? main(*w) : nullptr;
}

float Camera::aspect() const {
    const auto& s = world().Statics<ScreenState>();
    return s.height > 0 ? float(s.width) / float(s.height) : 1.0f;
}

Mat4 Camera::viewMatrix() const {
    Vec3 p = transform().position();
    Quat q = transform().rotation();
    return glm::lookAtLH(p, p + q * kForward, q * kUp);
}

Mat4 Camera::projectionMatrix(float a) const {
    // Near stays above zero and far beyond near, because the matrix divides by their difference.
    float n = nearClipPlane > 1e-4f ? nearClipPlane : 1e-4f;
    float f = farClipPlane > n + 1e-3f ? farClipPlane : n + 1e-3f;
    float fov = glm::clamp(fieldOfView, 1.0f, 179.0f);
    return glm::perspectiveLH_NO(glm::radians(fov), a > 0 ? a : 1.0f, n, f);
}

Vec3 Camera::WorldToScreenPoint(const Vec3& p) const {
    const auto& s = world().Statics<ScreenState>();
    return WorldToScreenPoint(p, float(s.width), float(s.height));
}

Vec3 Camera::WorldToScreenPoint(const Vec3& p, float w, float h) const {
    Vec4 clip = projectionMatrix(h > 0 ? w / h : 1.0f) * viewMatrix() * Vec4(p, 1.0f);
    float depthAlong = glm::dot(p - transform().position(), transform().forward());
    // Clip w is the distance along the view axis, so a point level with the camera would divide by
    // zero. Points behind it come out with x and y mirrored; callers tell them by a negative z.
    if (std::abs(clip.w) < 1e-6f) return {0, 0, depthAlong};
    Vec3 ndc = Vec3(clip) / clip.w;
    return {(ndc.x * 0.5f + 0.5f) * w, (ndc.y * 0.5f + 0.5f) * h, depthAlong};
}

void Camera::ScreenPointToRay(Vec2 screen, Vec3& origin, Vec3& direction) const {
    const auto& s = world().Statics<ScreenState>();
    float w = float(s.width), h = float(s.height);
    Mat4 inv = glm::inverse(projectionMatrix(h > 0 ? w / h : 1.0f) * viewMatrix());
    Vec2 ndc(screen.x / w * 2 - 1, screen.y / h * 2 - 1);
    // Unprojects the pixel at both ends of the depth range perspectiveLH_NO uses, -1 near and 1
    // far; on a screen 800 wide, x = 600 gives 0.5.
    Vec4 a = inv * Vec4(ndc, -1, 1), b = inv * Vec4(ndc, 1, 1);
    Vec3 pa = Vec3(a) / a.w, pb = Vec3(b) / b.w;
    origin = transform().position();
    direction = SafeNormalize(pb - pa);
}

namespace {
struct DefaultRenderSettings {
    RenderSettings settings;
};
}  // namespace

ShadowQuality ShadowQualityOf(World& world) {
    int q = world.preferences().GetInt(kShadowQualityKey, int(ShadowQuality::High));
    // Stored values outside 0 to 2 go to the nearest end: -3 reads as Off, 7 as High.
    return q <= 0 ? ShadowQuality::Off : q == 1 ? ShadowQuality::Low : ShadowQuality::High;
}

ShadowQuality NextShadowQuality(ShadowQuality q) {
    return q == ShadowQuality::Off ? ShadowQuality::Low : q == ShadowQuality::Low ? ShadowQuality::High : ShadowQuality::Off;
}

const char* ShadowQualityName(ShadowQuality q) {
    return q == ShadowQuality::Off ? "Off" : q == ShadowQuality::Low ? "Low" : "High";
}

// Searches on each call, so the answer can change as components come and go; a reference kept for
// later may no longer be the one in force.
RenderSettings& RenderSettings::Of(World& world) {
    if (auto* s = world.FindObjectOfType<RenderSettings>()) return *s;
    return world.Statics<DefaultRenderSettings>().settings;
}

}  // namespace vantor
