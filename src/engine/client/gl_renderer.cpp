/*
 * Draws one frame of a world with OpenGL 3.3 into the default framebuffer and keeps the GPU
 * objects it needs between frames. Generated shapes are built once into vertex arrays that share a
 * single instance buffer. Draw gathers the renderers into batches keyed by mesh and texture, then
 * runs in a fixed order: sky, shadow map, opaque batches, terrains, see-through things from far to
 * near, and last the overlay over a cleared depth buffer. Shader builds are picked by a bit mask
 * of features and cached. A current GL context is needed from construction to destruction, and
 * Draw relies on the GL state its previous run left behind.
 */
#include "engine/client/gl_renderer.h"

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "engine/ui/render/render.h"

namespace vantor {

namespace {

constexpr float kPi = 3.14159265358979f;

// Eight tightly packed floats: position, normal, texture coordinate. Build describes this layout
// to OpenGL with offsets of 0, 3 and 6 floats, so a field added or moved here must be matched
// there and in the shader's locations 0 to 2.
struct Vertex {
    float px, py, pz, nx, ny, nz, u, v;
};

// Geometry on the CPU side, before Build copies it into buffers. Indices count from the start of
// this object's own vertex list and come in threes, one triangle each.
struct MeshData {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    // The winding comes out clockwise from outside only if n points against cross(a, b). For the
    // -Z face a is +X and b is +Y, their cross product is +Z, and n is -Z. Swapping a and b turns
    // the face inside out, and back-face culling then hides it.
    void Quad(Vec3 o, Vec3 a, Vec3 b, Vec3 n) {  // corners o, o+a, o+a+b, o+b
        uint32_t base = uint32_t(vertices.size());
        Vec3 c[4] = {o, o + a, o + a + b, o + b};
        float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) vertices.push_back({c[i].x, c[i].y, c[i].z, n.x, n.y, n.z, uv[i][0], uv[i][1]});
        // Front faces wind clockwise seen from outside (left-handed world, GL_CW).
        indices.insert(indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
};

// A unit cube centred on the origin. Each face has four vertices of its own, 24 in all, because a
// corner shared by three faces could carry only one normal and the edges would be shaded round.
MeshData MakeBox() {
    MeshData m;
    const float h = 0.5f;
    m.Quad({-h, -h, -h}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1});  // -Z
    m.Quad({h, -h, h}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1});    // +Z
    m.Quad({h, -h, -h}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0});    // +X
    m.Quad({-h, -h, h}, {0, 0, -1}, {0, 1, 0}, {-1, 0, 0});  // -X
    m.Quad({-h, h, -h}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0});    // +Y
    m.Quad({-h, -h, h}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0});  // -Y
    return m;
}

MeshData MakePlane() {
    MeshData m;
    // Ten units on a side, centred on the origin and facing +Y. ScreenRectOfPlane repeats these
    // corners of -5 and 5, so a change of size has to be made in both places.
    m.Quad({-5, 0, -5}, {10, 0, 0}, {0, 0, 10}, {0, 1, 0});
    for (auto& v : m.vertices) {
        // One texture repeat per unit of the unscaled plane: the corner at u = 1 becomes u = 10,
        // which needs the repeating wrap mode that Upload sets.
        v.u *= 10;
        v.v *= 10;
    }
    return m;
}

// A surface of revolution about Y from a profile of (radius, y, normal radius, normal y).
MeshData Revolve(const std::vector<Vec4>& profile, int segments) {
    // Each profile point becomes a ring of segments + 1 vertices. The last one sits on the first
    // but has u = 1 instead of 0, so the texture closes without running backwards across the seam.
    // A profile of 17 points and 24 segments gives 17 * 25 = 425 vertices and 16 * 24 * 6 = 2304
    // indices.
    MeshData m;
    int rows = int(profile.size());
    for (int r = 0; r < rows; ++r)
        for (int s = 0; s <= segments; ++s) {
            float a = 2 * kPi * float(s) / float(segments);
            float ca = std::cos(a), sa = std::sin(a);
            const Vec4& p = profile[size_t(r)];
            m.vertices.push_back({p.x * ca, p.y, p.x * sa, p.z * ca, p.w, p.z * sa, float(s) / float(segments),
                                  float(r) / float(std::max(1, rows - 1))});
        }
    for (int r = 0; r + 1 < rows; ++r)
        for (int s = 0; s < segments; ++s) {
            // i0 and i1 are neighbours on one ring, j0 and j1 the same pair on the next. The order
            // is clockwise from outside only when the profile runs from the bottom up: the centre
            // of a lower cap outwards, up the side, then back to the centre of an upper cap. A
            // reversed profile would be culled.
            uint32_t i0 = uint32_t(r * (segments + 1) + s), i1 = i0 + 1;
            uint32_t j0 = i0 + uint32_t(segments + 1), j1 = j0 + 1;
            m.indices.insert(m.indices.end(), {i0, j0, i1, i1, j0, j1});
        }
    return m;
}

// Radius 0.5. The angle t climbs from the south pole to the north pole, so cos t and sin t are
// both the unit normal and, halved, the position. The rings at the poles shrink to a point, which
// leaves some triangles there without area, and those draw nothing.
MeshData MakeSphere() {
    std::vector<Vec4> prof;
    const int rings = 16;
    for (int i = 0; i <= rings; ++i) {
        float t = -kPi / 2 + kPi * float(i) / float(rings);
        prof.push_back({0.5f * std::cos(t), 0.5f * std::sin(t), std::cos(t), std::sin(t)});
    }
    return Revolve(prof, 24);
}

// Two half spheres of radius 0.5 centred at y -0.5 and 0.5, so the whole is 2 units tall. The
// straight side needs no points of its own: it is the strip Revolve makes between the last ring of
// the lower half and the first ring of the upper, whose normals both point straight outwards.
MeshData MakeCapsule() {
    std::vector<Vec4> prof;
    const int rings = 8;
    for (int i = 0; i <= rings; ++i) {
        float t = -kPi / 2 + kPi / 2 * float(i) / float(rings);
        prof.push_back({0.5f * std::cos(t), -0.5f + 0.5f * std::sin(t), std::cos(t), std::sin(t)});
    }
    for (int i = 0; i <= rings; ++i) {
        float t = kPi / 2 * float(i) / float(rings);
        prof.push_back({0.5f * std::cos(t), 0.5f + 0.5f * std::sin(t), std::cos(t), std::sin(t)});
    }
    return Revolve(prof, 24);
}

// Radius 0.5, from y -1 to 1. The rim points are listed twice, once with the cap's normal and once
// with the side's, to keep the edge hard. The strip between two such twins has no area and costs
// only a few empty triangles.
MeshData MakeCylinder() {
    // Side, then the two caps, each with its own normals.
    std::vector<Vec4> prof = {{0, -1, 0, -1}, {0.5f, -1, 0, -1}, {0.5f, -1, 1, 0},
                              {0.5f, 1, 1, 0}, {0.5f, 1, 0, 1},  {0, 1, 0, 1}};
    return Revolve(prof, 24);
}

// Terrain trees are drawn by the thousand, so their meshes are coarse: a trunk of 8 sides and
// a crown of two cones (base at y 0, apex at y 1, radius 1) of 10 sides.
MeshData MakeTreeTrunk() {
    std::vector<Vec4> prof = {{0, -1, 0, -1}, {0.5f, -1, 0, -1}, {0.5f, -1, 1, 0}, {0.5f, 1, 1, 0}, {0.5f, 1, 0, 1}, {0, 1, 0, 1}};
    return Revolve(prof, 8);
}

MeshData MakeTreeCone() {
    // The slope falls one unit over one unit of radius, so its normal leans equally outwards and
    // up: 1 / sqrt(2) for each part. The ring at y 0 is doubled to give the base its own downward
    // normal.
    const float n = 0.7071f;
    std::vector<Vec4> prof = {{0, 0, 0, -1}, {1, 0, 0, -1}, {1, 0, n, n}, {0, 1, n, n}};
    return Revolve(prof, 10);
}

// Slots in the mesh array behind the primitives, which are indexed by int(PrimitiveType). A
// primitive whose value reached 5 would land on the trunk, so a new one means moving these two and
// growing the array.
constexpr int kTreeTrunkMesh = 5;
constexpr int kTreeConeMesh = 6;

// Vertex stage for every mesh but the shadow pass. Locations 0 to 2 are per vertex and 3 to 8 per
// instance, the matrix taking four of them, as Build sets them up. Grain is projected along the
// dominant axis of the normal, in world units, so it does not stretch with an object's scale. With
// uSurfaces at 1 it goes to objects whose x or z axis is scaled beyond 2.5; with 2 every surface
// gets it.
const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUV;
layout(location = 3) in mat4 iModel;
layout(location = 7) in vec4 iColor;
layout(location = 8) in vec2 iUVScale;
uniform mat4 uViewProj;
uniform int uSurfaces;
uniform mat4 uLightViewProj;
uniform float uShadowTexel;
uniform vec3 uLightDir;
out vec3 vWorld;
out vec3 vNormal;
out vec2 vUV;
out vec4 vColor;
out float vSurface;
out float vDiffuse;
out vec2 vGrainUV;
#ifdef SHADOWS
out vec3 vShadow;
#endif
void main() {
    vec4 w = iModel * vec4(aPos, 1.0);
    vWorld = w.xyz;
    vNormal = mat3(iModel) * aNormal;
    // Light and the grain's projection per vertex: the faces are flat or gently curved, and each
    // pixel saved is worth it on a software rasteriser.
    vec3 n = normalize(vNormal);
    vDiffuse = max(dot(n, -uLightDir), 0.0);
    vec3 a = abs(n);
    vGrainUV = a.y > 0.6 ? w.xz : a.x > a.z ? w.zy : w.xy;
#ifdef SHADOWS
    // Where the point is in the light's square (offset along its normal by about a texel so lit
    // faces do not shadow themselves); worked out per vertex, as the light's view is linear.
    vShadow = (uLightViewProj * vec4(w.xyz + n * uShadowTexel * 1.5, 1.0)).xyz * 0.5 + 0.5;
#endif
    vUV = aUV * iUVScale;
    vColor = iColor;
    // Grain on the large surfaces (ground, fields, road, walls, roofs), not on small props.
    float size = max(length(iModel[0].xyz), length(iModel[2].xyz));
    vSurface = uSurfaces == 2 || (uSurfaces == 1 && size > 2.5) ? 1.0 : 0.0;
    gl_Position = uViewProj * w;
}
)";

// Water turns from shallow to deep by k = 1 - exp(-1.4 * depth): 0.5 units give about 0.50 and 2
// units about 0.94. The 1.4 also stands in the last line, where opaque pixels store exp(-1.4 *
// depth) in alpha for the WATER_ALPHA build, so the two must change together. The 0.995 there
// matches the limit at which Draw sorts things as see-through. Linear fog from 20 to 100 leaves
// half of the lit colour at a distance of 60.
const char* kFragmentShader = R"(#version 330 core
in vec3 vWorld;
in vec3 vNormal;
in vec2 vUV;
in vec4 vColor;
in float vSurface;
in float vDiffuse;
in vec2 vGrainUV;
#ifdef SHADOWS
in vec3 vShadow;
#endif
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uAmbient;
uniform vec3 uCamPos;
uniform sampler2D uTexture;
uniform float uFogStart;
uniform float uFogEnd;
uniform float uFogDensity;
uniform vec3 uFogColor;
uniform sampler2D uShadowMap;
uniform sampler2D uGrain;
uniform sampler2D uSceneDepth;
uniform vec2 uViewport;
uniform vec2 uNearFar;
uniform float uWaterLevel;
out vec4 fragColor;
float ViewDepth(float d) {
    float z = d * 2.0 - 1.0;
    return 2.0 * uNearFar.x * uNearFar.y / (uNearFar.y + uNearFar.x - z * (uNearFar.y - uNearFar.x));
}
void main() {
    vec4 base = vColor;
#ifdef TEXTURE
    base *= texture(uTexture, vUV);
#endif
#ifdef GRAIN
    vec2 g = texelFetch(uGrain, ivec2(floor(vGrainUV * 4.0)) & 127, 0).rg;
    base.rgb *= mix(vec3(1.0), (0.9 + 0.2 * g.x) * mix(vec3(1.0), vec3(1.05, 1.0, 0.93), g.y - 0.5), vSurface);
#endif
    float diffuse = vDiffuse;
#ifdef SHADOWS
    // A plain fetch and compare: far cheaper on the software rasteriser than a filtered look-up.
    // Outside the square, and beyond its far side, reads as lit.
    ivec2 size = textureSize(uShadowMap, 0);
    ivec2 t = ivec2(vShadow.xy * vec2(size));
    bool inside = all(greaterThanEqual(t, ivec2(0))) && all(lessThan(t, size)) && vShadow.z < 1.0;
    float near = texelFetch(uShadowMap, clamp(t, ivec2(0), size - 1), 0).r;
    diffuse *= inside && vShadow.z - 0.0015 > near ? 0.0 : 1.0;
#endif
    vec3 lit = base.rgb * (uAmbient + uLightColor * diffuse);
#ifdef WATER
    {
        vec3 n = normalize(vNormal);
        vec3 v = normalize(uCamPos - vWorld);
#ifdef WATER_ALPHA
        float k = 1.0;  // the world under it left its own share in the frame's alpha
#else
        // Thickness of water between the surface and what lies under it, along the view ray;
        // straight down rather than along the ray, so a shallow shore stays clear at a glance.
        float below = ViewDepth(texture(uSceneDepth, gl_FragCoord.xy / uViewport).r);
        float depth = max(below - ViewDepth(gl_FragCoord.z), 0.0) * max(dot(v, n), 0.05);
        float k = 1.0 - exp(-depth * 1.4);
#endif
        vec3 shallow = lit * vec3(1.25, 1.6, 1.45) + vec3(0.02, 0.05, 0.04);
        vec3 deep = lit * vec3(0.55, 0.75, 0.9);
        lit = mix(shallow, deep, k);
        base.a = mix(0.25, max(base.a, 0.93), k);
        // A little of the sky on the surface where the view grazes it.
        float fres = pow(1.0 - max(dot(v, n), 0.0), 4.0);
        lit = mix(lit, uFogColor, fres * 0.5);
        float spec = pow(max(dot(reflect(uLightDir, n), v), 0.0), 80.0);
        lit += uLightColor * spec * 0.6;
    }
#endif
#if defined(FOG_LINEAR) || defined(FOG_EXP)
    float d = length(vWorld - uCamPos);
#ifdef FOG_LINEAR
    float f = clamp((uFogEnd - d) / max(uFogEnd - uFogStart, 0.001), 0.0, 1.0);
#else
    float f = exp(-pow(uFogDensity * d, 2.0));
#endif
    lit = mix(uFogColor, lit, f);
#endif
#if defined(WATER) && defined(WATER_ALPHA)
    fragColor = vec4(lit, 1.0);
#elif defined(WATER)
    fragColor = vec4(lit, base.a);
#else
    // Opaque pixels leave in alpha how much of them shows through the water above them.
    fragColor = vec4(lit, base.a < 0.995 ? base.a : exp(-1.4 * max(uWaterLevel - vWorld.y, 0.0)));
#endif
}
)";

// Depth only, from the light: what stands between the sun (or moon) and the ground.
const char* kShadowVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 3) in mat4 iModel;
uniform mat4 uViewProj;
void main() { gl_Position = uViewProj * (iModel * vec4(aPos, 1.0)); }
)";

// Empty because the shadow pass writes depth alone, which the fixed pipeline does without any
// output from here.
const char* kShadowFragmentShader = R"(#version 330 core
void main() {}
)";

// The sky behind everything: one triangle over the screen, coloured by each pixel's view
// elevation from the horizon's colour up to the tint overhead; stars and the moon at night.
const char* kSkyVertexShader = R"(#version 330 core
out vec2 vNdc;
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    vNdc = p;
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

// Turns each pixel back into a view direction through the inverse matrix and colours by its
// height: dir.y from 0 to 0.35 goes from horizon to zenith. Directions are cut into cells of 1/180
// for the stars, and a cell holds one only when its hash exceeds 0.985, roughly one in 67. The
// moon's disc is full where the cosine to its direction passes 0.9996, about 1.6 degrees from its
// centre.
const char* kSkyFragmentShader = R"(#version 330 core
in vec2 vNdc;
uniform mat4 uInvViewProj;
uniform vec3 uCamPos;
uniform vec3 uZenith;
uniform vec3 uHorizon;
uniform float uNight;
uniform vec3 uMoon;
uniform float uSkyAlpha;
out vec4 fragColor;
float Hash(vec3 p) { return fract(sin(dot(p, vec3(12.9898, 78.233, 37.719))) * 43758.5453); }
void main() {
    vec4 far = uInvViewProj * vec4(vNdc, 1.0, 1.0);
    vec3 dir = normalize(far.xyz / far.w - uCamPos);
    vec3 c = mix(uHorizon, uZenith, smoothstep(0.0, 0.35, dir.y));
    if (uNight > 0.0 && dir.y > 0.0) {
        vec3 cell = floor(dir * 180.0);
        float h = Hash(cell);
        float dot_ = 1.0 - smoothstep(0.08, 0.2, length(fract(dir * 180.0) - 0.5));
        float star = step(0.985, h) * (h - 0.985) / 0.015 * dot_;
        c += vec3(0.8, 0.85, 1.0) * star * uNight * smoothstep(0.02, 0.2, dir.y);
        float m = dot(dir, uMoon);
        c = mix(c, vec3(0.86, 0.88, 0.8), smoothstep(0.9993, 0.9996, m) * uNight);
        c += vec3(0.12, 0.14, 0.2) * pow(max(m, 0.0), 64.0) * uNight;
    }
    fragColor = vec4(c, uSkyAlpha);  // 0 with water about: nothing under it here, all water
}
)";

// Returns a shader name that the caller must delete, or throws with the driver's log, cut to the
// buffer's size, after deleting the shader itself.
GLuint Compile(GLenum kind, const char* src) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        glDeleteShader(s);
        throw std::runtime_error(std::string("shader: ") + log);
    }
    return s;
}

// Features are compiled in or out rather than switched by uniforms: the software rasteriser runs
// both sides of every branch, so a feature switched off by a uniform would still cost its full price.
std::string WithDefines(const char* src, const std::string& defines) {
    // GLSL wants #version ahead of everything but comments and blank space, so the defines go in
    // directly after the first line. A source without a line break comes back as it was, with the
    // defines left out.
    std::string s = src;
    size_t line = s.find('\n');
    return line == std::string::npos ? s : s.substr(0, line + 1) + defines + s.substr(line + 1);
}

// Builds one program from two sources that both get the same defines, so that an output declared
// under a feature in the vertex stage meets its input in the fragment stage. Throws with the log
// when compiling or linking fails.
GLuint Link(const char* vertexSrc, const char* fragmentSrc, const std::string& defines = "") {
    std::string v = WithDefines(vertexSrc, defines), f = WithDefines(fragmentSrc, defines);
    GLuint vs = Compile(GL_VERTEX_SHADER, v.c_str());
    GLuint fs = Compile(GL_FRAGMENT_SHADER, f.c_str());
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting an attached shader only marks it: OpenGL frees it together with the program, so
    // nobody has to remember the shader names after this.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        glDeleteProgram(program);
        throw std::runtime_error(std::string("shader link: ") + log);
    }
    return program;
}

// What one drawn object sends to the GPU: 22 floats, 88 bytes, copied byte for byte into the
// instance buffer. Build's attribute offsets follow this layout.
struct Instance {
    float model[16];
    float color[4];
    float uvScale[2];
};

Instance MakeInstance(const Mat4& model, const Color& c, Vec2 uvScale = {1, 1}) {
    Instance inst;
    // glm stores matrices by column, so elements 12, 13 and 14 of the copy are the world position.
    // Draw reads them there for sorting, for the casters' bounds and for the water level.
    std::copy(&model[0][0], &model[0][0] + 16, inst.model);
    inst.color[0] = c.r;
    inst.color[1] = c.g;
    inst.color[2] = c.b;
    inst.color[3] = c.a;
    inst.uvScale[0] = uvScale.x;
    inst.uvScale[1] = uvScale.y;
    return inst;
}

// A field of a component found through its reflection table, when it has the expected kind.
template <class T>
const T* FieldOf(Component* c, const char* name, FieldKind kind) {
    // Returns a pointer to the field inside the component, or null when the field is missing or of
    // another kind. The size comparison guards the cast for plain values; for arrays it is left
    // out, so the caller has to check the element type, as ReadTerrain does.
    const FieldInfo* f = c->GetType().FindField(name);
    if (!f || f->type->kind != kind) return nullptr;
    if (kind != FieldKind::Array && f->type->size != sizeof(T)) return nullptr;
    return static_cast<const T*>(f->access(c));
}

// What the renderer needs of a terrain component (a height field with trees).
struct TerrainView {
    Vec3 size{0, 0, 0};
    int resolution = 0;
    const std::vector<float>* heights = nullptr;
    const FieldInfo* trees = nullptr;
};

// Fills the view from a component that is known only by its field names. False means the component
// cannot be drawn as terrain, and out may then be partly filled. Trees are optional: a missing or
// differently shaped list only sets trees to null.
bool ReadTerrain(Component* c, TerrainView& out) {
    auto* size = FieldOf<Vec3>(c, "size", FieldKind::Vec3);
    auto* res = FieldOf<int>(c, "heightmapResolution", FieldKind::Int);
    const FieldInfo* hf = c->GetType().FindField("heights");
    if (!size || !res || !hf || hf->type->kind != FieldKind::Array || !hf->type->element ||
        hf->type->element->kind != FieldKind::Float || hf->type->element->size != sizeof(float))
        return false;
    out.size = *size;
    out.resolution = *res;
    out.heights = static_cast<const std::vector<float>*>(hf->access(c));
    out.trees = c->GetType().FindField("treeInstances");
    if (out.trees && (out.trees->type->kind != FieldKind::Array || !out.trees->type->element ||
                      out.trees->type->element->kind != FieldKind::Record))
        out.trees = nullptr;
    // At least two samples a side, because MakeTerrain divides by resolution - 1, and exactly
    // resolution squared heights, because it indexes by z * n + x without checking. A resolution
    // of 129 needs 16641 heights.
    return out.resolution >= 2 && out.heights->size() == size_t(out.resolution) * size_t(out.resolution);
}

// A fingerprint of everything MakeTerrain bakes into vertices, compared each frame to decide
// whether the mesh must be rebuilt. Position and trees are not part of it, since both are applied
// through instances and may change without a rebuild.
uint64_t HashHeights(const std::vector<float>& h, int res, Vec3 size) {
    uint64_t x = 1469598103934665603ull;
    auto mix = [&](uint32_t v) {
        x ^= v;
        x *= 1099511628211ull;
    };
    mix(uint32_t(res));
    for (float f : {size.x, size.y, size.z}) {
        uint32_t b;
        // The bits of the float are hashed, not its value rounded to an integer, so the smallest
        // change in a height is noticed.
        std::memcpy(&b, &f, 4);
        mix(b);
    }
    for (float f : h) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        mix(b);
    }
    return x;
}

MeshData MakeTerrain(const TerrainView& t) {
    MeshData m;
    int n = t.resolution;
    // Heights are fractions of size.y and are held to 0..1. Coordinates are clamped too, so the
    // slope below can ask for neighbours beyond the border without leaving the array.
    auto H = [&](int x, int z) {
        x = std::clamp(x, 0, n - 1);
        z = std::clamp(z, 0, n - 1);
        return std::clamp((*t.heights)[size_t(z) * size_t(n) + size_t(x)], 0.0f, 1.0f) * t.size.y;
    };
    float dx = t.size.x / float(n - 1), dz = t.size.z / float(n - 1);
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            // The normal comes from the height difference between the neighbours on either side
            // over two cells. With cells 1 unit wide, a left neighbour at 2 and a right one at 4
            // give x = (2 - 4) / 2 = -1, so the normal leans back against the rise.
            Vec3 nrm = SafeNormalize(Vec3((H(x - 1, z) - H(x + 1, z)) / (2 * dx), 1.0f, (H(x, z - 1) - H(x, z + 1)) / (2 * dz)));
            m.vertices.push_back({float(x) * dx, H(x, z), float(z) * dz, nrm.x, nrm.y, nrm.z, float(x) / float(n - 1) * 16,
                                  float(z) / float(n - 1) * 16});
        }
    for (int z = 0; z + 1 < n; ++z)
        for (int x = 0; x + 1 < n; ++x) {
            // Samples lie row by row along x, so the next row in z is n further on. Both triangles
            // of a cell run clockwise from above, matching the front-face setting; the terrain is
            // culled when seen from below.
            uint32_t i = uint32_t(z * n + x);
            uint32_t right = i + 1, up = i + uint32_t(n), diag = up + 1;
            m.indices.insert(m.indices.end(), {i, up, right, right, up, diag});
        }
    return m;
}

// A shade factor in [1, 1.1] that stays with a place: neighbours of one kind differ a little.
float ShadeOf(Vec3 p) {
    // Places are grouped into cells of half a unit in x and z; height plays no part. x = 3.2 and x
    // = 3.4 both floor to cell 6 and share a shade, while 3.6 falls in cell 7. The shifts and the
    // multiplication spread neighbouring cells over the whole range.
    uint32_t h = uint32_t(int32_t(std::floor(p.x * 2.0f))) * 73856093u ^ uint32_t(int32_t(std::floor(p.z * 2.0f))) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return 1.0f + 0.1f * float(h & 0xffff) / 65535.0f;
}

// The pixels (x0, y0, x1, y1 from the bottom left) a 10 x 10 plane with this model covers, the
// part behind the eye cut away first; false when none of it is in front.
bool ScreenRectOfPlane(const Mat4& viewProj, const float* model, int width, int height, int out[4]) {
    Mat4 mm;
    std::copy(model, model + 16, &mm[0][0]);
    std::vector<Vec4> poly, kept;
    // The corners are kept in clip space, before the divide by w, because w tells which of them
    // lie behind the eye. Dividing first would mirror those points to the wrong side of the
    // screen.
    for (Vec2 c : {Vec2(-5, -5), Vec2(5, -5), Vec2(5, 5), Vec2(-5, 5)}) poly.push_back(viewProj * (mm * Vec4(c.x, 0, c.y, 1)));
    const float eps = 1e-3f;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Vec4 &a = poly[i], &b = poly[(i + 1) % poly.size()];
        if (a.w > eps) kept.push_back(a);
        // An edge that crosses the limit adds the point where w equals eps. From w = 2 to w = -1
        // that is t = (0.001 - 2) / -3, about 0.67 along the edge. All kept points thus have a
        // positive w, and the divide below is sound.
        if ((a.w > eps) != (b.w > eps)) kept.push_back(a + (b - a) * ((eps - a.w) / (b.w - a.w)));
    }
    if (kept.empty()) return false;
    float lx = 1e9f, ly = 1e9f, hx = -1e9f, hy = -1e9f;
    for (const Vec4& p : kept) {
        lx = std::min(lx, p.x / p.w), hx = std::max(hx, p.x / p.w);
        ly = std::min(ly, p.y / p.w), hy = std::max(hy, p.y / p.w);
    }
    auto px = [](float ndc, int size) { return std::clamp(int(std::floor((ndc * 0.5f + 0.5f) * float(size))), 0, size); };
    out[0] = px(lx, width), out[1] = px(ly, height);
    // The upper bounds are exclusive, so one is added to take in the pixel the edge falls in: an
    // edge at the middle of 1280 pixels floors to 640 and gives 641. The result stays within the
    // viewport.
    out[2] = std::min(px(hx, width) + 1, width), out[3] = std::min(px(hy, height) + 1, height);
    return out[2] > out[0] && out[3] > out[1];
}

}  // namespace

// Names of GL objects with no destructor of their own: Impl::Destroy has to be called before a
// mesh is dropped or rebuilt. A vao of 0 means not built yet, which Draw uses to recognise a new
// terrain.
struct GlRenderer::Mesh {
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei count = 0;
};

// One build of the mesh shader and where its uniforms are.
struct MeshProgram {
    GLuint id = 0;
    GLint uViewProj = -1, uLightDir = -1, uLightColor = -1, uAmbient = -1, uCamPos = -1,
          uTexture = -1, uFogStart = -1, uFogEnd = -1, uFogDensity = -1, uFogColor = -1,
          uSurfaces = -1, uLightViewProj = -1, uShadowTexel = -1, uShadowMap = -1, uGrain = -1, uSceneDepth = -1,
          uViewport = -1, uNearFar = -1, uWaterLevel = -1;
    // A uniform that a build's defines leave out gets location -1, and OpenGL silently ignores
    // writes to -1. That lets Draw set the full list for every build without asking which features
    // it has.
    void Make(const std::string& defines) {
        id = Link(kVertexShader, kFragmentShader, defines);
        auto loc = [&](const char* n) { return glGetUniformLocation(id, n); };
        uViewProj = loc("uViewProj");
        uLightDir = loc("uLightDir");
        uLightColor = loc("uLightColor");
        uAmbient = loc("uAmbient");
        uCamPos = loc("uCamPos");
        uTexture = loc("uTexture");
        uFogStart = loc("uFogStart");
        uFogEnd = loc("uFogEnd");
        uFogDensity = loc("uFogDensity");
        uFogColor = loc("uFogColor");
        uSurfaces = loc("uSurfaces");
        uLightViewProj = loc("uLightViewProj");
        uShadowTexel = loc("uShadowTexel");
        uShadowMap = loc("uShadowMap");
        uGrain = loc("uGrain");
        uSceneDepth = loc("uSceneDepth");
        uViewport = loc("uViewport");
        uNearFar = loc("uNearFar");
        uWaterLevel = loc("uWaterLevel");
    }
};

// The features of one build of the mesh shader, made the first time a frame asks for it.
enum ShaderFeature : int { kGrain = 1, kShadows = 2, kWater = 4, kTextured = 8, kFogLinear = 16, kFogExp = 32, kWaterAlpha = 64 };

// Turns a feature mask into the lines WithDefines inserts. kGrain | kShadows | kFogLinear is 1 + 2
// + 16 = 19 and yields GRAIN, SHADOWS and FOG_LINEAR. A new feature needs an unused bit in the
// enum and a row here.
std::string DefinesFor(int features) {
    std::string d;
    for (auto [bit, name] : {std::pair{kGrain, "GRAIN"}, {kShadows, "SHADOWS"}, {kWater, "WATER"}, {kTextured, "TEXTURE"},
                             {kFogLinear, "FOG_LINEAR"}, {kFogExp, "FOG_EXP"}, {kWaterAlpha, "WATER_ALPHA"}})
        if (features & bit) d += std::string("#define ") + name + " 1\n";
    return d;
}

// All GL state that outlives a frame, along with the gathering lists, which are kept so their
// memory is reused.
struct GlRenderer::Impl {
    std::map<int, MeshProgram> programs;
    // Looks a build up by its mask and makes it on first use. An id of 0 marks an entry not yet
    // built, so one whose build threw is tried again next time. The reference stays good while
    // other builds are added, because std::map does not move its elements; Draw keeps such a
    // pointer.
    MeshProgram& Program(int features) {
        MeshProgram& p = programs[features];
        if (!p.id) p.Make(DefinesFor(features));
        return p;
    }
    // skyVao holds no attributes. The sky triangle is made from gl_VertexID, but a core profile
    // refuses to draw without a vertex array bound.
    GLuint skyProgram = 0, skyVao = 0;
    GLint uSkyInvViewProj = -1, uSkyCamPos = -1, uSkyZenith = -1, uSkyHorizon = -1, uSkyNight = -1, uSkyMoon = -1, uSkyAlpha = -1;
    // One buffer for the instances of every mesh. The vertex arrays remember its name, so it may
    // be refilled and resized but must not be replaced by another buffer unless the meshes are
    // built again.
    GLuint instanceVbo = 0;
    // Size of that buffer in bytes, not in instances.
    size_t instanceCapacity = 0;
    GLuint white = 0;
    Mesh meshes[7];  // the primitives, then the tree trunk and cone
    // The shadow map: a depth texture the light's view is drawn into, sized by the quality.
    GLuint shadowProgram = 0, shadowFbo = 0, shadowTex = 0;
    GLint uShadowViewProj = -1;
    int shadowSize = 0;
    // Compared with the key of the current frame to skip redrawing an unchanged map. It describes
    // the texture's contents only together with shadowSize, since a resize discards them.
    uint64_t shadowKey = 0;  // what the map holds: its square and casters
    Vec3 shadowDir{0, 0, 0};   // the light's direction the map was drawn from
    // The opaque pass's depth, read by water to know how deep it is.
    GLuint sceneDepthTex = 0;
    int sceneDepthW = 0, sceneDepthH = 0;
    GLuint grainTex = 0;
    // With an alpha channel in the frame, water reads how deep it is from the alpha the world
    // leaves there: no copy of the depth buffer, which would stall the software rasteriser.
    bool frameAlpha = false;
    using Batches = std::map<std::pair<int, uint64_t>, std::vector<Instance>>;
    // Keyed by mesh slot and texture name, with 0 for no texture. Draw empties the lists each
    // frame but leaves the keys, so a list may be empty and each loop over them has to allow for
    // that.
    Batches batches;
    Batches overlayBatches;  // under an OverlayView
    Batches shadowBatches;   // casters near the camera
    // One see-through object. These are not batched, because they must be drawn in order of
    // distance whatever their mesh or texture.
    struct Transparent {
        int mesh;
        uint64_t tex;
        float distance;
        Instance instance;
    };
    std::vector<Transparent> transparent;
    // A terrain's mesh together with the fingerprint it was built from and the last frame it was
    // met in, by which Draw finds meshes whose component is gone.
    struct TerrainMesh {
        Mesh mesh;
        uint64_t hash = 0;
        uint64_t seenFrame = 0;
        Instance instance;
    };
    std::unordered_map<const Component*, std::unique_ptr<TerrainMesh>> terrains;

    // Gives the shadow texture new storage when the size changes, leaving its contents undefined,
    // so the caller has to redraw the map after a change. It binds the texture on the active unit
    // and leaves the default framebuffer bound.
    void EnsureShadowMap(int size) {
        if (size == shadowSize) return;
        if (!shadowTex) glGenTextures(1, &shadowTex);
        glBindTexture(GL_TEXTURE_2D, shadowTex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
        // One tap a pixel: hard edges, which the software rasteriser draws at a fraction of the cost of filtered ones.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
        const float far[4] = {1, 1, 1, 1};
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, far);
        if (!shadowFbo) glGenFramebuffers(1, &shadowFbo);
        glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTex, 0);
        // The framebuffer has depth but no colour attachment. In OpenGL 3.3 it counts as
        // incomplete unless drawing to and reading from colour are switched off.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        shadowSize = size;
    }

    // Keeps the texture as large as the frame, so that a pixel has the same coordinates in both.
    // New storage starts undefined; Draw copies the rectangle under the water into it before any
    // water samples it.
    void EnsureSceneDepth(int w, int h) {
        if (w == sceneDepthW && h == sceneDepthH) return;
        if (!sceneDepthTex) glGenTextures(1, &sceneDepthTex);
        glBindTexture(GL_TEXTURE_2D, sceneDepthTex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, w, h, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
        // Only level 0 is allocated. The default minifying filter expects mipmaps and would leave
        // the texture incomplete, so a filter without them has to be set.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        sceneDepthW = w;
        sceneDepthH = h;
    }

    // Smooth tiling noise in two channels (brightness, warmth) for the surfaces' grain.
    void MakeGrain() {
        // The fragment shader wraps its look-up with a mask of 127, so this size and that mask
        // belong together. At four texels per world unit the pattern repeats every 32 units.
        const int n = 128;
        std::vector<float> a(size_t(n * n * 2));
        // A fixed seed makes the same grain on each run, so pictures of the same scene can be
        // compared. It must not be zero, because these shifts would then yield zero for ever.
        uint32_t seed = 0x9e3779b9u;
        for (float& v : a) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            v = float(seed & 0xffff) / 65535.0f;
        }
        // Blurred with wrap-around so it tiles: a little for the fine grain, a lot for the broad
        // patches, the two mixed so one look-up gives both.
        auto blur = [&](std::vector<float>& src, int passes) {
            for (int pass = 0; pass < passes; ++pass) {
                std::vector<float> b(src.size());
                // Each value becomes the mean of the 5 x 5 block around it. Adding n before the
                // remainder keeps indices positive: row 0 with dy = -2 reads row 126, which is
                // what makes the edges meet.
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        for (int c = 0; c < 2; ++c) {
                            float sum = 0;
                            for (int dy = -2; dy <= 2; ++dy)
                                for (int dx = -2; dx <= 2; ++dx)
                                    sum += src[size_t((((y + dy + n) % n) * n + (x + dx + n) % n) * 2 + c)];
                            b[size_t((y * n + x) * 2 + c)] = sum / 25.0f;
                        }
                src.swap(b);
            }
        };
        auto stretch = [&](std::vector<float>& v) {
            for (int c = 0; c < 2; ++c) {
                // Averaging pulls the values towards the middle, so each channel is spread to 0..1
                // again on its own. The small lower limit keeps a channel without any spread from
                // dividing by zero.
                float lo = 1, hi = 0;
                for (size_t i = size_t(c); i < v.size(); i += 2) lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
                for (size_t i = size_t(c); i < v.size(); i += 2) v[i] = (v[i] - lo) / std::max(hi - lo, 1e-4f);
            }
        };
        std::vector<float> fine = a;
        blur(fine, 1);
        blur(a, 8);
        stretch(fine);
        stretch(a);
        // Only red and green carry noise; blue and alpha stay at 255. The weights 0.6 and 0.4 add
        // up to 1, so the mix of two values in 0..1 fits a byte without clamping.
        std::vector<unsigned char> px(size_t(n * n * 4), 255);
        for (size_t i = 0; i < size_t(n * n); ++i)
            for (size_t c = 0; c < 2; ++c) px[i * 4 + c] = (unsigned char)std::lround(255.0f * (0.6f * a[i * 2 + c] + 0.4f * fine[i * 2 + c]));
        glGenTextures(1, &grainTex);
        glBindTexture(GL_TEXTURE_2D, grainTex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, n, n, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }

    // Deletes the GL objects and resets the names to 0. Calling it on a mesh that was never built
    // is harmless, since OpenGL ignores the name 0.
    void Destroy(Mesh& mesh) {
        glDeleteVertexArrays(1, &mesh.vao);
        glDeleteBuffers(1, &mesh.vbo);
        glDeleteBuffers(1, &mesh.ibo);
        mesh = {};
    }

    // Uploads the geometry and records both the vertex and the instance layout in one vertex
    // array, so drawing needs only that array bound. It overwrites the names in mesh without
    // freeing them: a mesh being rebuilt goes through Destroy first. instanceVbo must exist by
    // then.
    void Build(Mesh& mesh, const MeshData& d) {
        glGenVertexArrays(1, &mesh.vao);
        glBindVertexArray(mesh.vao);
        glGenBuffers(1, &mesh.vbo);
        glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(d.vertices.size() * sizeof(Vertex)), d.vertices.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(3 * sizeof(float)));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(6 * sizeof(float)));
        glGenBuffers(1, &mesh.ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(d.indices.size() * sizeof(uint32_t)), d.indices.data(), GL_STATIC_DRAW);
        mesh.count = GLsizei(d.indices.size());
        // glVertexAttribPointer captures whichever array buffer is bound at the moment of the
        // call. Switching here makes attributes 3 to 8 read from the instance buffer, while 0 to 2
        // stay with the mesh's own vertices.
        glBindBuffer(GL_ARRAY_BUFFER, instanceVbo);
        // A mat4 attribute takes four locations, one for each column of four floats. The divisor
        // of 1 advances them once per instance instead of once per vertex.
        for (int i = 0; i < 4; ++i) {
            glEnableVertexAttribArray(GLuint(3 + i));
            glVertexAttribPointer(GLuint(3 + i), 4, GL_FLOAT, GL_FALSE, sizeof(Instance),
                                  reinterpret_cast<void*>(sizeof(float) * 4 * size_t(i)));
            glVertexAttribDivisor(GLuint(3 + i), 1);
        }
        glEnableVertexAttribArray(7);
        glVertexAttribPointer(7, 4, GL_FLOAT, GL_FALSE, sizeof(Instance), reinterpret_cast<void*>(offsetof(Instance, color)));
        glVertexAttribDivisor(7, 1);
        glEnableVertexAttribArray(8);
        glVertexAttribPointer(8, 2, GL_FLOAT, GL_FALSE, sizeof(Instance), reinterpret_cast<void*>(offsetof(Instance, uvScale)));
        glVertexAttribDivisor(8, 1);
        // The vertex array is unbound before anything else, so that a later index buffer binding
        // cannot slip into this mesh.
        glBindVertexArray(0);
    }
};

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    // The common builds now, so a broken shader shows at start and the first frames do not stall.
    for (int f : {kGrain | kShadows | kFogLinear, kGrain | kFogLinear, kWater | kFogLinear, 0}) m.Program(f);
    m.skyProgram = Link(kSkyVertexShader, kSkyFragmentShader);
    m.shadowProgram = Link(kShadowVertexShader, kShadowFragmentShader);
    m.uShadowViewProj = glGetUniformLocation(m.shadowProgram, "uViewProj");
    m.uSkyInvViewProj = glGetUniformLocation(m.skyProgram, "uInvViewProj");
    m.uSkyCamPos = glGetUniformLocation(m.skyProgram, "uCamPos");
    m.uSkyZenith = glGetUniformLocation(m.skyProgram, "uZenith");
    m.uSkyHorizon = glGetUniformLocation(m.skyProgram, "uHorizon");
    m.uSkyNight = glGetUniformLocation(m.skyProgram, "uNight");
    m.uSkyMoon = glGetUniformLocation(m.skyProgram, "uMoon");
    m.uSkyAlpha = glGetUniformLocation(m.skyProgram, "uSkyAlpha");
    glGenVertexArrays(1, &m.skyVao);
    // This has to come before the first Build, which ties each vertex array to this buffer.
    glGenBuffers(1, &m.instanceVbo);
    m.Build(m.meshes[int(PrimitiveType::Box)], MakeBox());
    m.Build(m.meshes[int(PrimitiveType::Sphere)], MakeSphere());
    m.Build(m.meshes[int(PrimitiveType::Capsule)], MakeCapsule());
    m.Build(m.meshes[int(PrimitiveType::Cylinder)], MakeCylinder());
    m.Build(m.meshes[int(PrimitiveType::Plane)], MakePlane());
    m.Build(m.meshes[kTreeTrunkMesh], MakeTreeTrunk());
    m.Build(m.meshes[kTreeConeMesh], MakeTreeCone());
    m.MakeGrain();
    GLint alphaBits = 0;
    // Asks the window's back buffer how many alpha bits it really has. With fewer than 8, or when
    // the query reports an error, the flag stays off and water takes its depth from a copy of the
    // depth buffer.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alphaBits);
    m.frameAlpha = glGetError() == GL_NO_ERROR && alphaBits >= 8;
    // Small stand-ins so every sampler always has a texture of its kind bound.
    m.EnsureShadowMap(1);
    m.EnsureSceneDepth(1, 1);
}

// Needs the GL context still current. It frees what this class made for itself; textures handed
// out by Upload are not recorded here.
GlRenderer::~GlRenderer() {
    Impl& m = *impl_;
    for (auto& mesh : m.meshes) m.Destroy(mesh);
    for (auto& [_, t] : m.terrains) m.Destroy(t->mesh);
    glDeleteBuffers(1, &m.instanceVbo);
    glDeleteVertexArrays(1, &m.skyVao);
    glDeleteFramebuffers(1, &m.shadowFbo);
    glDeleteTextures(1, &m.shadowTex);
    glDeleteTextures(1, &m.sceneDepthTex);
    glDeleteTextures(1, &m.grainTex);
    glDeleteProgram(m.shadowProgram);
    glDeleteProgram(m.skyProgram);
    for (auto& [_, p] : m.programs) glDeleteProgram(p.id);
}

// Makes a mipmapped, repeating texture from width * height RGBA bytes and returns its name, which
// the caller has to keep. A texture without pixels gives 0, the value Draw reads as untextured.
uint64_t GlRenderer::Upload(Texture& t) {
    if (t.rgba.empty()) return 0;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.rgba.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return id;
}

// Renders the world as it stands, without a camera or a light if need be, and returns counts in
// which the sky and shadow passes add draw calls but no instances. The steps depend on one
// another: gathering settles the water level and the shadow casters, and the opaque world must be
// finished before water can read what lies beneath it.
RenderStats GlRenderer::Draw(World& world, int width, int height) {
    Impl& m = *impl_;
    RenderStats stats;
    const RenderSettings& rs = RenderSettings::Of(world);
    Camera* cam = Camera::main(world);
    Color clear = cam && !cam->clearToSky ? cam->backgroundColor : rs.skyTint;

    // A window of zero height would otherwise divide by zero here.
    float aspect = height > 0 ? float(width) / float(height) : 1.0f;
    Mat4 view, proj;
    Vec3 camPos, camForward;
    float nearClip = 0.3f, farClip = 1000.0f;
    if (cam) {
        view = cam->viewMatrix();
        proj = cam->projectionMatrix(aspect);
        camPos = cam->transform().position();
        camForward = cam->transform().forward();
        nearClip = cam->nearClipPlane;
        farClip = cam->farClipPlane;
    } else {
        // With no camera the scene is seen from a fixed point above and behind the origin, looking
        // at it. The planes of 0.3 and 1000 repeat the defaults of nearClip and farClip, which the
        // water shader uses to turn depth back into distance.
        camPos = {0, 5, -10};
        camForward = SafeNormalize(-camPos);
        view = glm::lookAtLH(camPos, Vec3(0, 0, 0), kUp);
        proj = glm::perspectiveLH_NO(glm::radians(60.0f), aspect, 0.3f, 1000.0f);
    }
    Mat4 viewProj = proj * view;

    // The light: the sun while it is up; once it has set, the moon from the other side of the sky
    // in the ramps' night colour, fading in as the sun sinks so dusk has no jump.
    Light* light = world.FindObjectOfType<Light>();
    // The direction is the way the light travels, so a negative y is a sun above the horizon and a
    // positive y one that has set. A world without a light gets an intensity of 0, which also
    // rules out shadows.
    Vec3 sunDir = light ? light->direction() : SafeNormalize(Vec3(0.3f, -1.0f, 0.4f));
    Color lc = light ? light->color : Color(0, 0, 0, 1);
    float li = light ? light->intensity : 0.0f;
    Vec3 dir = sunDir;
    bool moon = false;
    if (sunDir.y > 0.0f) {
        // The moon's light comes from roughly the opposite side. Its y is at most -0.3 before
        // normalising, so it shines downwards even when the sun has barely set. The next line
        // fades it in: sunDir.y of 0.1 gives 0.4 of the intensity, and 0.25 or more gives all of
        // it.
        dir = SafeNormalize(Vec3(0.35f - sunDir.x, -std::max(sunDir.y, 0.3f), 0.25f - sunDir.z));
        li *= std::clamp(sunDir.y / 0.25f, 0.0f, 1.0f);
        moon = true;
    }
    // Night by the sky's own colours: dark overhead and at the horizon (a dusk glow is not night).
    auto luma = [](const Color& c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; };
    const Color skyLow = rs.skyHorizon.a > 0 ? rs.skyHorizon : rs.skyTint;
    // The brighter of the two sky colours decides. A luma of 0.3 or more is day, 0.2 or less is
    // full night, and 0.25 lies halfway, so stars and moon fade in instead of popping up.
    const float night = std::clamp((0.3f - std::max(luma(rs.skyTint), luma(skyLow))) / 0.1f, 0.0f, 1.0f);

    // Gather instances by mesh and texture; see-through ones apart, to be drawn last.
    for (auto& [_, v] : m.batches) v.clear();
    for (auto& [_, v] : m.overlayBatches) v.clear();
    for (auto& [_, v] : m.shadowBatches) v.clear();
    m.transparent.clear();
    TextureStore& textures = Textures(world);
    std::vector<const SceneObject*> overlays;
    for (OverlayView* o : world.FindObjectsOfType<OverlayView>()) overlays.push_back(&o->object());
    // Climbs from the renderer's own transform to the root, so an object at any depth below an
    // OverlayView counts as part of it.
    auto underOverlay = [&](const MeshRenderer& r) {
        for (const Transform* t = &r.transform(); t; t = t->parent())
            if (std::find(overlays.begin(), overlays.end(), &t->object()) != overlays.end()) return true;
        return false;
    };
    for (MeshRenderer* r : world.FindObjectsOfType<MeshRenderer>()) {
        uint64_t tex = 0;
        if (r->texture)
            if (const Texture* t = textures.Get(world, r->texture)) tex = t->gpuId;
        const Transform& tr = r->transform();
        Mat4 model = tr.localToWorld();
        const bool overlay = !overlays.empty() && underOverlay(*r);
        Color c = r->color;
        if (!overlay) {
            // Each house, tree or body a shade of its own: one shade for all parts of an object.
            const Transform* owner = tr.parent() ? tr.parent() : &tr;
            float f = ShadeOf(owner->position());
            // Red and green grow with f while blue hardly moves, so a lighter shade is also a
            // warmer one. At f = 1.1 red and green are multiplied by 1.1 and blue by 0.9 * 1.1 =
            // 0.99.
            c = Color(c.r * f, c.g * f, c.b * (2.0f - f) * f, c.a);
        }
        Instance inst = MakeInstance(model, c, r->textureScale);
        // Overlay things are taken out first. They therefore cast no shadow, and a see-through
        // plane among them does not count as water.
        if (overlay) {
            m.overlayBatches[{int(r->type()), tex}].push_back(inst);
        } else if (r->color.a < 0.995f) {
            // Measured from the eye to the object's origin, not to its nearest point, and used
            // only for the drawing order.
            float d = glm::length(Vec3(model[3]) - camPos);
            m.transparent.push_back({int(r->type()), tex, d, inst});
        } else {
            m.batches[{int(r->type()), tex}].push_back(inst);
        }
    }

    // Terrains (a component named "Terrain" with a height field) and their trees: a trunk and
    // two cones of crown for each.
    std::vector<Impl::TerrainMesh*> terrainsNow;
    uint64_t frame = world.clock().frameCount();
    if (const TypeInfo* terrainType = TypeRegistry::Get().Find("Terrain")) {
        world.ForEachOfType(*terrainType, false, [&](Component* c) {
            TerrainView t;
            if (!ReadTerrain(c, t)) return;
            // Keyed by the component's address. Each entry lives on the heap, so the raw pointers
            // collected in terrainsNow hold while more terrains are added to the map.
            auto& slot = m.terrains[c];
            if (!slot) slot = std::make_unique<Impl::TerrainMesh>();
            uint64_t h = HashHeights(*t.heights, t.resolution, t.size);
            if (!slot->mesh.vao || slot->hash != h) {
                if (slot->mesh.vao) m.Destroy(slot->mesh);
                m.Build(slot->mesh, MakeTerrain(t));
                slot->hash = h;
            }
            slot->seenFrame = frame;
            // Only the position is applied: the size is already in the vertices, and the rotation
            // and scale of the transform are not used.
            Mat4 model = glm::translate(Mat4(1.0f), c->transform().position());
            slot->instance = MakeInstance(model, Color(0.36f, 0.52f, 0.26f, 1));
            terrainsNow.push_back(slot.get());
            if (!t.trees) return;
            const ValueType& arr = *t.trees->type;
            void* list = t.trees->access(c);
            const TypeInfo& rec = *arr.element->record;
            const FieldInfo* pos = rec.FindField("position");
            const FieldInfo* ws = rec.FindField("widthScale");
            const FieldInfo* hs = rec.FindField("heightScale");
            const FieldInfo* col = rec.FindField("color");
            if (!pos || pos->type->kind != FieldKind::Vec3) return;
            // The cap bounds the work for one terrain; trees beyond the first 100000 are not
            // drawn.
            size_t count = std::min<size_t>(arr.arraySize(list), 100000);
            Vec3 origin = c->transform().position();
            for (size_t i = 0; i < count; ++i) {
                void* tree = arr.arrayAt(list, i);
                // Tree positions are fractions of the terrain's size. With a size of (200, 40,
                // 200), a tree at (0.5, 0.1, 0.25) stands 100, 4 and 50 units from the terrain's
                // origin.
                Vec3 p = origin + *static_cast<const Vec3*>(pos->access(tree)) * t.size;
                // The scales and the tint are optional. A missing field, or one of another kind,
                // gives 1 or white, so a record with nothing but a position still makes a full
                // tree.
                float w = ws && ws->type->kind == FieldKind::Float ? *static_cast<const float*>(ws->access(tree)) : 1.0f;
                float hgt = hs && hs->type->kind == FieldKind::Float ? *static_cast<const float*>(hs->access(tree)) : 1.0f;
                Color tint = col && col->type->kind == FieldKind::Color ? *static_cast<const Color*>(col->access(tree)) : Color::White();
                // The trunk mesh reaches from -1 to 1, so it is lifted by its own half height to
                // stand on the ground. At height scale 1 the trunk spans 0 to 2.4, the lower cone
                // 1.6 to 5.2 and the upper one 3.6 to 6.6; the overlaps hide the joints.
                Mat4 trunk = glm::scale(glm::translate(Mat4(1.0f), p + Vec3(0, 1.2f * hgt, 0)), Vec3(0.4f * w, 1.2f * hgt, 0.4f * w));
                Mat4 lower = glm::scale(glm::translate(Mat4(1.0f), p + Vec3(0, 1.6f * hgt, 0)), Vec3(2.0f * w, 3.6f * hgt, 2.0f * w));
                Mat4 upper = glm::scale(glm::translate(Mat4(1.0f), p + Vec3(0, 3.6f * hgt, 0)), Vec3(1.45f * w, 3.0f * hgt, 1.45f * w));
                float f = ShadeOf(p);
                Color crown(0.184f * tint.r * f, 0.365f * tint.g * f, 0.165f * tint.b * (2.0f - f), 1);  // #2f5d2a, shaded per tree
                m.batches[{kTreeTrunkMesh, 0}].push_back(MakeInstance(trunk, Color(0.42f * f, 0.29f * f, 0.18f, 1)));
                m.batches[{kTreeConeMesh, 0}].push_back(MakeInstance(lower, crown));
                m.batches[{kTreeConeMesh, 0}].push_back(MakeInstance(upper, Color(crown.r * 1.06f, crown.g * 1.06f, crown.b * 1.06f, 1)));
            }
        });
    }
    // Frees the meshes of terrains not met this frame. Everything in terrainsNow has just been
    // stamped with this frame, so none of the pointers used further down is erased.
    for (auto it = m.terrains.begin(); it != m.terrains.end();) {
        if (it->second->seenFrame != frame) {
            m.Destroy(it->second->mesh);
            it = m.terrains.erase(it);
        } else {
            ++it;
        }
    }

    // Far below anything in the world, so without water the shader finds no depth above a pixel
    // and opaque surfaces keep an alpha of 1.
    float waterLevel = -1e9f;
    bool water = false;
    for (const Impl::Transparent& t : m.transparent)
        if (t.mesh == int(PrimitiveType::Plane)) {
            waterLevel = std::max(waterLevel, t.instance.model[13]);  // one sea level: the highest
            water = true;
        }
    const bool waterAlpha = water && m.frameAlpha;
    // Alpha 0 where nothing is: water over it is all water. Without water the frame stays opaque.
    glViewport(0, 0, width, height);
    glClearColor(clear.r, clear.g, clear.b, waterAlpha ? 0.0f : 1.0f);
    glClearDepth(1.0);
    // glClear obeys the write masks, so this relies on the colour and depth masks having been
    // switched on again by the end of the previous call.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!cam || cam->clearToSky) {
        // An alpha of 0 means no horizon colour was chosen. The fog's colour comes next, so that
        // distant fogged ground blends into the sky where they meet.
        Color horizon = rs.skyHorizon.a > 0 ? rs.skyHorizon : rs.fog ? rs.fogColor : rs.skyTint;
        Mat4 inv = glm::inverse(viewProj);
        Vec3 moonAt = moon ? -dir : SafeNormalize(Vec3(0.3f, 0.6f, 0.5f));
        glDisable(GL_DEPTH_TEST);
        // The sky writes no depth, so the buffer still holds the far value everywhere and whatever
        // is drawn later covers it.
        glDepthMask(GL_FALSE);
        glUseProgram(m.skyProgram);
        glUniformMatrix4fv(m.uSkyInvViewProj, 1, GL_FALSE, &inv[0][0]);
        glUniform3f(m.uSkyCamPos, camPos.x, camPos.y, camPos.z);
        glUniform3f(m.uSkyZenith, rs.skyTint.r, rs.skyTint.g, rs.skyTint.b);
        glUniform3f(m.uSkyHorizon, horizon.r, horizon.g, horizon.b);
        glUniform1f(m.uSkyNight, night);
        glUniform3f(m.uSkyMoon, moonAt.x, moonAt.y, moonAt.z);
        glUniform1f(m.uSkyAlpha, waterAlpha ? 0.0f : 1.0f);
        glBindVertexArray(m.skyVao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glDepthMask(GL_TRUE);
        stats.drawCalls++;
    }

    // Puts instances at the start of the shared buffer. The next call replaces them, so each
    // upload has to be followed by its draw before another one.
    auto upload = [&](const Instance* data, size_t count) {
        glBindBuffer(GL_ARRAY_BUFFER, m.instanceVbo);
        size_t bytes = count * sizeof(Instance);
        // The capacity at least doubles when it grows, to avoid a new size each time a scene gains
        // an object. From room for 64 instances, 5632 bytes, a batch of 100 needs 8800 and gets
        // 11264. Allocating anew each time lets the driver hand out fresh memory while earlier
        // draws still read the old.
        if (bytes > m.instanceCapacity) m.instanceCapacity = std::max({bytes, m.instanceCapacity * 2, sizeof(Instance) * 64});
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m.instanceCapacity), nullptr, GL_STREAM_DRAW);  // orphan
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), data);
    };

    // The shadow map: a square of the ground around what the camera looks at, seen from the light.
    const ShadowQuality quality = ShadowQualityOf(world);
    // No shadows from a light that is nearly out, nor from one within about 6 degrees of the
    // horizon, whose shadows would stretch far beyond the square.
    const bool shadows = quality != ShadowQuality::Off && li > 0.01f && dir.y < -0.1f;
    Mat4 lightViewProj(1.0f);
    float shadowTexel = 0.0f;
    if (shadows) {
        const int size = quality == ShadowQuality::High ? 1024 : 512;
        const float half = quality == ShadowQuality::High ? 40.0f : 30.0f;
        const float reach = 150.0f;
        // The map follows the turning sun in steps of under a degree, so a still scene keeps its map
        // for seconds at a time instead of drawing it again every frame.
        if (glm::dot(m.shadowDir, dir) < 0.99991f) m.shadowDir = dir;
        // The stored direction places the map, while shading goes on with the exact one. It starts
        // as a zero vector, whose dot product is 0, so the first frame takes over the current
        // direction.
        const Vec3 from = m.shadowDir;
        // A light pointing almost straight down is parallel to the usual up vector, and lookAtLH
        // would have no sideways axis to build from.
        Vec3 up = std::abs(from.y) > 0.99f ? Vec3(0, 0, 1) : kUp;
        Mat4 lightView = glm::lookAtLH(Vec3(0.0f), from, up);
        // The square is pushed ahead of the eye, by 28 units at high quality, since ground behind
        // the camera is out of view. A small part still lies behind, so what stands there can
        // throw its shadow into view.
        Vec3 centre = camPos + camForward * (half * 0.7f);
        Vec3 c = Vec3(lightView * Vec4(centre, 1.0f));
        // Whole texels only, so the edges of shadows hold still while the camera moves.
        shadowTexel = 2.0f * half / float(size);
        // At high quality a texel is 80 / 1024 = 0.078125 units: a centre at 10.05 floors to 128
        // texels and moves to 10.0. It stays there until the camera has crossed a whole texel.
        c.x = std::floor(c.x / shadowTexel) * shadowTexel;
        c.y = std::floor(c.y / shadowTexel) * shadowTexel;
        lightViewProj = glm::orthoLH_NO(c.x - half, c.x + half, c.y - half, c.y + half, c.z - reach, c.z + reach) * lightView;
        // Casters: everything but the ground (planes, huge slabs) whose bounds reach into the square.
        for (auto& [key, list] : m.batches) {
            if (key.first == int(PrimitiveType::Plane) || list.empty()) continue;
            // Looked up only once a caster is found, so a batch without any adds no empty entry to
            // shadowBatches.
            std::vector<Instance>* out = nullptr;
            for (const Instance& inst : list) {
                const float* mm = inst.model;
                Vec3 p(mm[12], mm[13], mm[14]);
                // A rough bounding radius from the longest axis of the matrix. Half the diagonal
                // of a unit cube is 0.866, so 0.9 just covers a box that is scaled evenly.
                float r = 0.9f * std::max({std::hypot(mm[0], mm[1], mm[2]), std::hypot(mm[4], mm[5], mm[6]),
                                           std::hypot(mm[8], mm[9], mm[10])});
                if (r > half) continue;  // ground slabs and walls round the level: nothing stands under them
                if (r < 0.3f) continue;   // items on the ground and such: too small to tell, and often turning
                Vec3 lp = Vec3(lightView * Vec4(p, 1.0f));
                // A caster whose centre is outside the square still counts if its radius reaches
                // in, because its shadow may fall inside. Depth along the light is not tested.
                if (std::abs(lp.x - c.x) > half + r || std::abs(lp.y - c.y) > half + r) continue;
                if (!out) out = &m.shadowBatches[key];
                out->push_back(inst);
            }
        }
        // The same light square and the same casters as last frame draw the same map: keep it.
        uint64_t key = 1469598103934665603ull;
        auto mixIn = [&key](const void* data, size_t bytes) {
            const unsigned char* b = static_cast<const unsigned char*>(data);
            for (size_t i = 0; i < bytes; ++i) key = (key ^ b[i]) * 1099511628211ull;
        };
        mixIn(&size, sizeof size);
        mixIn(&lightViewProj[0][0], sizeof(float) * 16);
        // This runs before the batches are sorted by distance, so the casters come in gathering
        // order and a change in their distances alone does not alter the key. Colours are left out
        // because the map holds only depth.
        for (auto& [batch, list] : m.shadowBatches) {
            mixIn(&batch.first, sizeof batch.first);
            for (const Instance& inst : list) mixIn(inst.model, sizeof inst.model);
        }
        // Compared before EnsureShadowMap, which overwrites shadowSize. Done afterwards, the sizes
        // would match even when the storage had just been replaced, and an undefined map would be
        // kept.
        const bool same = m.shadowSize == size && m.shadowKey == key;
        m.shadowKey = key;
        m.EnsureShadowMap(size);
        if (!same) {
        glBindFramebuffer(GL_FRAMEBUFFER, m.shadowFbo);
        glViewport(0, 0, size, size);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        // Both sides of a caster are drawn, so thin or open shapes block the light whichever way
        // they face. The offset below pushes the stored depth back a little, to keep lit faces
        // from shadowing themselves.
        glDisable(GL_CULL_FACE);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.5f, 3.0f);
        glUseProgram(m.shadowProgram);
        glUniformMatrix4fv(m.uShadowViewProj, 1, GL_FALSE, &lightViewProj[0][0]);
        for (auto& [key, list] : m.shadowBatches) {
            if (list.empty()) continue;
            upload(list.data(), list.size());
            glBindVertexArray(m.meshes[key.first].vao);
            glDrawElementsInstanced(GL_TRIANGLES, m.meshes[key.first].count, GL_UNSIGNED_INT, nullptr, GLsizei(list.size()));
            stats.drawCalls++;
        }
        glDisable(GL_POLYGON_OFFSET_FILL);
        // Back to the window's framebuffer and size; without this the world would be drawn into
        // the shadow map.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, width, height);
        }
    }

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    // Units 1 to 3 hold the shadow map, the grain and the scene depth for the rest of the frame,
    // under the same numbers the samplers are given below. Unit 0 is left active because the draw
    // loops bind each batch's own texture there.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m.shadowTex);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, m.grainTex);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, m.sceneDepthTex);
    glActiveTexture(GL_TEXTURE0);
    const MeshProgram* P = nullptr;
    // A density above 0 chooses exponential fog, otherwise the start and end distances apply. At
    // most one of the two bits is set.
    const int fogBits = !rs.fog ? 0 : rs.fogDensity > 0 ? kFogExp : kFogLinear;
    int currentFeatures = -1;
    const Mat4* currentViewProj = &viewProj;
    // Switches to a build and sets its uniforms, or does nothing if it is already in use. The
    // matrix is compared by address, not by content, so callers must pass one that lives to the
    // end of the frame and does not change.
    auto use = [&](int features, const Mat4& vp) {
        if (features == currentFeatures && &vp == currentViewProj) return;
        currentFeatures = features;
        currentViewProj = &vp;
        P = &m.Program(features);
        glUseProgram(P->id);
        glUniformMatrix4fv(P->uViewProj, 1, GL_FALSE, &vp[0][0]);
        glUniform3f(P->uLightDir, dir.x, dir.y, dir.z);
        glUniform3f(P->uLightColor, lc.r * li, lc.g * li, lc.b * li);
        glUniform3f(P->uAmbient, rs.ambientLight.r, rs.ambientLight.g, rs.ambientLight.b);
        glUniform3f(P->uCamPos, camPos.x, camPos.y, camPos.z);
        glUniform1f(P->uFogStart, rs.fogStartDistance);
        glUniform1f(P->uFogEnd, rs.fogEndDistance);
        glUniform1f(P->uFogDensity, rs.fogDensity);
        glUniform3f(P->uFogColor, rs.fogColor.r, rs.fogColor.g, rs.fogColor.b);
        // Reset on each switch, but not when the call returns early. Code that sets another value
        // must put 1 back itself, as the terrain pass does.
        glUniform1i(P->uSurfaces, 1);
        glUniformMatrix4fv(P->uLightViewProj, 1, GL_FALSE, &lightViewProj[0][0]);
        glUniform1f(P->uShadowTexel, shadowTexel);
        // The shader divides by the viewport, so neither side may be 0.
        glUniform2f(P->uViewport, float(std::max(width, 1)), float(std::max(height, 1)));
        glUniform2f(P->uNearFar, nearClip, farClip);
        glUniform1f(P->uWaterLevel, waterLevel);
        glUniform1i(P->uTexture, 0);
        glUniform1i(P->uShadowMap, 1);
        glUniform1i(P->uGrain, 2);
        glUniform1i(P->uSceneDepth, 3);
    };
    const int worldFeatures = kGrain | (shadows ? kShadows : 0) | fogBits;
    use(worldFeatures, viewProj);

    // Draws each batch with one instanced call, in the order of the map's keys apart from the
    // planes. The textured variant is chosen by whether the batch has a texture.
    auto drawBatches = [&](Impl::Batches& batches, int features, const Mat4& vp) {
        for (int planes = 0; planes < 2; ++planes)  // planes (ground, mostly) after what stands on them
        for (auto& [key, list] : batches) {
            if (list.empty() || (key.first == int(PrimitiveType::Plane)) != (planes == 1)) continue;
            Mesh& mesh = m.meshes[key.first];
            use(features | (key.second ? kTextured : 0), vp);
            upload(list.data(), list.size());
            glBindTexture(GL_TEXTURE_2D, GLuint(key.second));
            glBindVertexArray(mesh.vao);
            glDrawElementsInstanced(GL_TRIANGLES, mesh.count, GL_UNSIGNED_INT, nullptr, GLsizei(list.size()));
            stats.drawCalls++;
            stats.instances += int(list.size());
        }
    };
    // Nearest first within each batch, and the ground after everything standing on it, so hidden
    // pixels fail the depth test before they are shaded.
    for (auto& [key, list] : m.batches) {
        if (list.size() < 2) continue;
        // Squared distance gives the same order as distance and saves the root. Sorting small
        // pairs and copying once avoids moving 88-byte instances about during the sort.
        std::vector<std::pair<float, uint32_t>> order(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const float* mm = list[i].model;
            const float dx = mm[12] - camPos.x, dy = mm[13] - camPos.y, dz = mm[14] - camPos.z;
            order[i] = {dx * dx + dy * dy + dz * dz, uint32_t(i)};
        }
        std::sort(order.begin(), order.end());
        std::vector<Instance> sorted(list.size());
        for (size_t i = 0; i < order.size(); ++i) sorted[i] = list[order[i].second];
        list.swap(sorted);
    }
    drawBatches(m.batches, worldFeatures, viewProj);
    // The last batch may have left a textured build in use. The terrain has no texture, and the
    // uniform set next goes to whichever program is current, so the plain world build has to be
    // selected first.
    use(worldFeatures, viewProj);
    glUniform1i(P->uSurfaces, 2);  // the ground has grain however large its mesh
    for (Impl::TerrainMesh* t : terrainsNow) {
        upload(&t->instance, 1);
        glBindVertexArray(t->mesh.vao);
        glDrawElementsInstanced(GL_TRIANGLES, t->mesh.count, GL_UNSIGNED_INT, nullptr, 1);
        stats.drawCalls++;
        stats.instances++;
    }
    glUniform1i(P->uSurfaces, 1);


    // See-through things, farthest first, over the finished opaque world. A see-through plane is
    // water: it reads the depth under it to go from clear at the shore to dark in the deep.
    if (!m.transparent.empty()) {
        // Only the part of the screen the water covers is copied.
        int x0 = width, y0 = height, x1 = 0, y1 = 0;
        // The rectangle starts inside out and grows to the union of all water planes. If none of
        // them is in front of the eye it stays that way, and the copy below is skipped.
        for (const Impl::Transparent& t : m.transparent)
            if (t.mesh == int(PrimitiveType::Plane)) {
                int r[4];
                if (!ScreenRectOfPlane(viewProj, t.instance.model, width, height, r)) continue;
                x0 = std::min(x0, r[0]), y0 = std::min(y0, r[1]), x1 = std::max(x1, r[2]), y1 = std::max(y1, r[3]);
            }
        if (!waterAlpha && x1 > x0 && y1 > y0) {
            // Unit 3 is made active first because both EnsureSceneDepth and the bind act on the
            // active unit, and the water shader looks for the depth there.
            glActiveTexture(GL_TEXTURE3);
            m.EnsureSceneDepth(width, height);
            glBindTexture(GL_TEXTURE_2D, m.sceneDepthTex);
            // Source and target offsets are equal, so gl_FragCoord finds the depth of its own
            // pixel. This must happen after the last opaque draw and before the first water.
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x0, y0, x1 - x0, y1 - y0);
            glActiveTexture(GL_TEXTURE0);
        }
        std::stable_sort(m.transparent.begin(), m.transparent.end(),
                         [](const Impl::Transparent& a, const Impl::Transparent& b) { return a.distance > b.distance; });
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        // See-through things are still tested against the opaque depth but leave none of their
        // own, so one of them cannot cut away another drawn after it.
        glDepthMask(GL_FALSE);
        for (const Impl::Transparent& t : m.transparent) {
            const bool isWater = t.mesh == int(PrimitiveType::Plane);
            // See-through things are drawn without grain or shadows; only water, texture and fog
            // change their build.
            use((isWater ? kWater | (waterAlpha ? kWaterAlpha : 0) : 0) | (t.tex ? kTextured : 0) | fogBits, viewProj);
            // The alpha left by the ground is the share of it that shows through. Ground 0.5 under
            // the surface stored exp(-0.7), about 0.50, so the pixel becomes half water and half
            // ground.
            if (isWater && waterAlpha) glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA);
            else glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            Mesh& mesh = m.meshes[t.mesh];
            upload(&t.instance, 1);
            glBindTexture(GL_TEXTURE_2D, GLuint(t.tex));
            glBindVertexArray(mesh.vao);
            glDrawElementsInstanced(GL_TRIANGLES, mesh.count, GL_UNSIGNED_INT, nullptr, 1);
            stats.drawCalls++;
            stats.instances++;
        }
        // Needed by the overlay drawn next and by the depth clear at the start of the next frame,
        // which would do nothing with writes off.
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }

    // The held-item view: same eye, its own depth and a near clip that lets it sit at the lens.
    if (std::any_of(m.overlayBatches.begin(), m.overlayBatches.end(), [](const auto& b) { return !b.second.empty(); })) {
        // Clearing depth puts the overlay in front of the whole world, so a held item cannot sink
        // into a wall. Nothing after this may depend on the world's depth.
        glClear(GL_DEPTH_BUFFER_BIT);
        Mat4 overlayProj = cam ? glm::perspectiveLH_NO(glm::radians(cam->fieldOfView), aspect, OverlayView::kNearClip,
                                                       std::max(cam->farClipPlane, 1.0f))
                               : proj;
        const Mat4 overlayViewProj = overlayProj * view;
        // No features at all: the overlay is lit by the light and the ambient colour but gets no
        // grain, shadows or fog.
        drawBatches(m.overlayBatches, 0, overlayViewProj);
    }
    if (waterAlpha) {
        // The frame leaves opaque, whatever the world left in its alpha.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Colour writes go back on for whatever draws next; left off, the next frame's clear would
        // touch alpha alone.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    // Culling, the depth test, the program and the vertex array are released so that code drawing
    // over this frame does not inherit them.
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    return stats;
}

}  // namespace vantor
