/*
 * Turns JSON text for templates and scenes into detached SceneObject trees and reports bad input
 * as a LoadError that carries the JSON path of the offending value. BuildObject walks the JSON
 * recursively, LoadValue and LoadRecord fill component fields through the type registry, and a
 * shared BuildContext collects the nodes and the references found on the way. References are
 * queued and resolved after the tree is built, because a path may name an object that comes later.
 * A template is built once into a cached prototype, and instances are made from it by Clone, which
 * copies the fields and then redirects references that pointed inside the original. Scenes are not
 * cached: a builder parses the text, creates root entries in batches and hands the nodes over at
 * the end.
 */
#include "engine/templates.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "engine/json_parse.h"
#include "engine/text.h"
#include "engine/world.h"

namespace vantor {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Joins the parts into one message: file "a.json", path "/layer" and text "bad" give "a.json: at
// /layer: bad". An empty path, used for errors about the whole file, drops the "at" part.
LoadError::LoadError(const std::string& file, const std::string& jsonPath, const std::string& what)
    : std::runtime_error(file + (jsonPath.empty() ? "" : ": at " + jsonPath) + ": " + what),
      file_(file),
      jsonPath_(jsonPath) {}

// Owns a template's whole object tree, nested template copies included. Prototype() hands out
// nodes.front(), so the root must stay first.
struct TemplateLibrary::Proto {
    std::vector<std::unique_ptr<SceneObject>> nodes;  // root first
    int depth = 1;                                    // levels of the hierarchy
};

namespace {

// A reference read from JSON but not yet looked up. `field` points straight into the component
// being loaded, so that component must stay in place until ResolveRefs has run.
struct PendingRef {
    void* field;
    const ValueType* type;
    std::string path;
    SceneObject* base;  // template root; nullptr: scene roots
    std::string jsonPath;
};

// State of one build, either a template or a scene. A nested template is built with its own
// context in Prototype(), so its references and depth never mix with those of the outer one.
struct BuildContext {
    TemplateLibrary& lib;
    std::string file;
    // Points at a list owned by the Proto or the scene builder. When a build throws, the nodes
    // made so far are freed with that owner.
    std::vector<std::unique_ptr<SceneObject>>* nodes;  // every node built, in creation order
    std::vector<PendingRef> refs;
    // Copied into each queued reference as its base, so it must be right at the moment a field is
    // loaded, not when it is resolved.
    SceneObject* templateRoot = nullptr;
    bool isTemplate = false;  // references resolve from the template's root, not the scene's roots
    int deepest = 0;          // deepest level built so far
};

std::string Sub(const std::string& path, const std::string& key) { return path + "/" + key; }
std::string Sub(const std::string& path, size_t i) { return path + "/" + std::to_string(i); }

// Being noreturn lets functions such as ReadQuat end in a call to Fail without a return value.
[[noreturn]] void Fail(const BuildContext& ctx, const std::string& path, const std::string& what) {
    throw LoadError(ctx.file, path, what);
}

float Num(const BuildContext& ctx, const json& j, const std::string& path) {
    if (!j.is_number()) Fail(ctx, path, "expected a number");
    return j.get<float>();
}

// The length must match exactly; missing components are not filled in. A bad element is reported
// with its index, as in "/position/1".
template <int N>
glm::vec<N, float> Vec(const BuildContext& ctx, const json& j, const std::string& path) {
    if (!j.is_array() || j.size() != size_t(N)) Fail(ctx, path, "expected an array of " + std::to_string(N) + " numbers");
    glm::vec<N, float> v;
    for (int i = 0; i < N; ++i) v[i] = Num(ctx, j[size_t(i)], Sub(path, size_t(i)));
    return v;
}

// The number of elements picks the meaning: three are Euler degrees, four are a quaternion. The
// result of the second form is normalised, so [0,0,0,2] gives the identity rotation.
Quat ReadQuat(const BuildContext& ctx, const json& j, const std::string& path) {
    if (j.is_array() && j.size() == 3) return EulerDegrees(Vec<3>(ctx, j, path));
    if (j.is_array() && j.size() == 4) {
        Vec4 v = Vec<4>(ctx, j, path);
        // The file puts w last, while the Quat constructor takes it first.
        return glm::normalize(Quat(v.w, v.x, v.y, v.z));
    }
    Fail(ctx, path, "expected Euler degrees [x,y,z] or a quaternion [x,y,z,w]");
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts hex text, with or without the leading '#', or an array of floats that are taken as they
// are. "#FF8000" gives r = 255/255 = 1, g = 128/255, about 0.502, b = 0 and alpha 1.
Color ReadColor(const BuildContext& ctx, const json& j, const std::string& path) {
    if (j.is_string()) {
        std::string s = j.get<std::string>();
        if (!s.empty() && s[0] == '#') s.erase(0, 1);
        if (s.size() != 6 && s.size() != 8) Fail(ctx, path, "expected a colour \"#RRGGBB\" or \"#RRGGBBAA\"");
        float c[4] = {1, 1, 1, 1};
        // Two digits make one channel. Six digits fill three channels and leave alpha at its
        // initial 1.
        for (size_t i = 0; i < s.size() / 2; ++i) {
            int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
            if (hi < 0 || lo < 0) Fail(ctx, path, "bad hex colour");
            c[i] = float(hi * 16 + lo) / 255.0f;
        }
        return {c[0], c[1], c[2], c[3]};
    }
    if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
        Color c;
        c.r = Num(ctx, j[0], Sub(path, size_t(0)));
        c.g = Num(ctx, j[1], Sub(path, size_t(1)));
        c.b = Num(ctx, j[2], Sub(path, size_t(2)));
        c.a = j.size() == 4 ? Num(ctx, j[3], Sub(path, size_t(3))) : 1.0f;
        return c;
    }
    Fail(ctx, path, "expected a colour [r,g,b(,a)] or \"#RRGGBB\"");
}

// A whole number an int64 holds (the cast of anything else is undefined).
bool WholeInt64(double d) { return d >= -9.2e18 && d <= 9.2e18 && d == std::trunc(d); }

// Writes v at the width of T. The conversion keeps the low bits, so 300 stored as uint8_t becomes
// 44.
template <class T>
void StoreInt(void* dst, int64_t v) {
    *static_cast<T*>(dst) = static_cast<T>(v);
}

void LoadRecord(BuildContext& ctx, void* owner, const TypeInfo& type, const json& j, const std::string& path,
                bool skipMeta);

// Writes one JSON value to the raw address dst, which must hold a field of the type vt describes,
// since the casts below rely on it. Records and arrays recurse. Object and component paths are
// queued instead of written. A failure throws at once and leaves fields loaded earlier as they
// are.
void LoadValue(BuildContext& ctx, void* dst, const ValueType& vt, const json& j, const std::string& path) {
    switch (vt.kind) {
        case FieldKind::Bool:
            // Integers are accepted too, with nonzero meaning true. A float such as 1.0 is
            // refused.
            if (j.is_boolean()) *static_cast<bool*>(dst) = j.get<bool>();
            else if (j.is_number_integer()) *static_cast<bool*>(dst) = j.get<int64_t>() != 0;
            else Fail(ctx, path, "expected true or false");
            return;
        case FieldKind::Int:
        case FieldKind::Enum: {
            int64_t v = 0;
            // A float is accepted when it has no fraction, so 3.0 loads as 3 and 3.5 is an error.
            // Enums take the same path and are given by number.
            if (j.is_number_integer()) v = j.get<int64_t>();
            else if (j.is_number_float() && WholeInt64(j.get<double>())) v = int64_t(j.get<double>());
            else Fail(ctx, path, "expected a whole number");
            // The store must match the field's width exactly, as a wider one would overwrite the
            // memory next to it.
            switch (vt.size) {
                case 1: vt.isSigned ? StoreInt<int8_t>(dst, v) : StoreInt<uint8_t>(dst, v); break;
                case 2: vt.isSigned ? StoreInt<int16_t>(dst, v) : StoreInt<uint16_t>(dst, v); break;
                case 4: vt.isSigned ? StoreInt<int32_t>(dst, v) : StoreInt<uint32_t>(dst, v); break;
                default: vt.isSigned ? StoreInt<int64_t>(dst, v) : StoreInt<uint64_t>(dst, v); break;
            }
            return;
        }
        case FieldKind::Float:
            if (vt.size == sizeof(double)) *static_cast<double*>(dst) = Num(ctx, j, path);
            else *static_cast<float*>(dst) = Num(ctx, j, path);
            // Num() has checked the type but went through float. Writing again from the JSON
            // double restores the precision: 0.1 would otherwise be kept as about 0.1000000015.
            if (vt.size == sizeof(double) && j.is_number()) *static_cast<double*>(dst) = j.get<double>();
            return;
        case FieldKind::String:
            if (!j.is_string()) Fail(ctx, path, "expected a string");
            *static_cast<std::string*>(dst) = j.get<std::string>();
            return;
        case FieldKind::Vec2: *static_cast<Vec2*>(dst) = Vec<2>(ctx, j, path); return;
        case FieldKind::Vec3: *static_cast<Vec3*>(dst) = Vec<3>(ctx, j, path); return;
        case FieldKind::Vec4: *static_cast<Vec4*>(dst) = Vec<4>(ctx, j, path); return;
        case FieldKind::Quat: *static_cast<Quat*>(dst) = ReadQuat(ctx, j, path); return;
        case FieldKind::Color: *static_cast<Color*>(dst) = ReadColor(ctx, j, path); return;
        case FieldKind::TemplateRef: {
            if (j.is_null()) {
                *static_cast<TemplateRef*>(dst) = {};
                return;
            }
            if (!j.is_string()) Fail(ctx, path, "expected a template path");
            std::string p = j.get<std::string>();
            // Checks that the template exists without loading it. A template may therefore hold a
            // field that names itself, or two may name each other, without counting as a nesting
            // cycle. An empty path means no template and passes.
            if (!p.empty() && !ctx.lib.Exists(p)) Fail(ctx, path, "unknown template '" + p + "'");
            static_cast<TemplateRef*>(dst)->path = p;
            return;
        }
        case FieldKind::AssetRef: {
            if (j.is_null()) {
                *static_cast<AssetRef*>(dst) = {};
                return;
            }
            if (!j.is_string()) Fail(ctx, path, "expected an asset path");
            std::string p = j.get<std::string>();
            // With an error_code a file system failure makes exists() return false, so it ends as
            // a LoadError rather than a filesystem exception.
            std::error_code ec;
            if (!p.empty() && !fs::exists(fs::path(ctx.lib.assetsDir()) / p, ec))
                Fail(ctx, path, "unknown asset '" + p + "'");
            static_cast<AssetRef*>(dst)->path = p;
            return;
        }
        case FieldKind::ObjectRef:
        case FieldKind::ComponentRef:
            // Null can be stored right away because there is nothing to look up.
            if (j.is_null()) {
                vt.refSet(dst, nullptr);
                return;
            }
            if (!j.is_string()) Fail(ctx, path, "expected an object path");
            // The base is fixed here. Within a template it is the template's root. In a scene it
            // is null, so paths in the scene's own overrides start from the scene's roots, even
            // when they change a template instance.
            ctx.refs.push_back(PendingRef{dst, &vt, j.get<std::string>(), ctx.templateRoot, path});
            return;
        case FieldKind::Record:
            if (!j.is_object()) Fail(ctx, path, "expected an object with the fields of " + vt.record->name);
            // With skipMeta off, "type" and "enabled" are looked up as ordinary fields inside a
            // nested record.
            LoadRecord(ctx, dst, *vt.record, j, path, false);
            return;
        case FieldKind::Array: {
            if (!j.is_array()) Fail(ctx, path, "expected an array");
            // Sized once before any element is loaded: a queued reference keeps the address of its
            // element, and growing the array during the loop could move it.
            vt.arrayResize(dst, j.size());
            for (size_t i = 0; i < j.size(); ++i) LoadValue(ctx, vt.arrayAt(dst, i), *vt.element, j[i], Sub(path, i));
            return;
        }
    }
}

// Writes just the fields named in the JSON and leaves the others as they were, which is what lets
// an override change one field of a copied component. The caller must have checked that j is an
// object.
void LoadRecord(BuildContext& ctx, void* owner, const TypeInfo& type, const json& j, const std::string& path,
                bool skipMeta) {
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        if (skipMeta && (key == "type" || key == "enabled")) continue;
        // An unknown key is an error, so a misspelt field name does not pass unnoticed.
        const FieldInfo* f = type.FindField(key);
        if (!f) Fail(ctx, Sub(path, key), "unknown field '" + key + "' of " + type.name);
        LoadValue(ctx, f->access(owner), *f->type, it.value(), Sub(path, key));
    }
}

// Serves both new components and overrides. "enabled" is handled apart from the reflected fields
// and goes through SetEnabled after they are loaded. When it is missing the current state stays.
void LoadComponentFields(BuildContext& ctx, Component& c, const json& j, const std::string& path) {
    LoadRecord(ctx, &c, c.GetType(), j, path, true);
    if (auto e = j.find("enabled"); e != j.end()) {
        if (!e->is_boolean()) Fail(ctx, Sub(path, "enabled"), "expected true or false");
        c.SetEnabled(e->get<bool>());
    }
}

// Applies just the keys that are present. An instance that gives only "position" keeps the name,
// tag, rotation and scale copied from its template. Positions, rotations and scales are local to
// the parent.
void ApplyObjectHeader(BuildContext& ctx, SceneObject& o, const json& j, const std::string& path) {
    if (auto it = j.find("name"); it != j.end()) {
        if (!it->is_string()) Fail(ctx, Sub(path, "name"), "expected a string");
        o.SetName(it->get<std::string>());
    }
    if (auto it = j.find("tag"); it != j.end()) {
        if (!it->is_string()) Fail(ctx, Sub(path, "tag"), "expected a string");
        o.SetTag(it->get<std::string>());
    }
    if (auto it = j.find("layer"); it != j.end()) {
        // The type test comes first, because reading a string as an integer would throw a JSON
        // exception instead of a LoadError.
        if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 31)
            Fail(ctx, Sub(path, "layer"), "expected a layer 0..31");
        o.SetLayer(it->get<int>());
    }
    if (auto it = j.find("active"); it != j.end()) {
        if (!it->is_boolean()) Fail(ctx, Sub(path, "active"), "expected true or false");
        o.SetActive(it->get<bool>());
    }
    if (auto it = j.find("position"); it != j.end())
        o.transform().SetLocalPosition(Vec<3>(ctx, *it, Sub(path, "position")));
    if (auto it = j.find("rotation"); it != j.end())
        o.transform().SetLocalRotation(ReadQuat(ctx, *it, Sub(path, "rotation")));
    if (auto it = j.find("scale"); it != j.end()) o.transform().SetLocalScale(Vec<3>(ctx, *it, Sub(path, "scale")));
}

// BuildObject rejects keys that are not listed here, so a new key must be added to this list as
// well as handled.
const std::vector<std::string> kObjectKeys = {"name", "tag", "layer", "active", "position", "rotation", "scale",
                                              "components", "children", "template", "overrides", "keepAlive"};

SceneObject* BuildObject(BuildContext& ctx, World& world, const json& j, const std::string& path, SceneObject* parent,
                         int level);

// Changes fields of components that already exist below root. A key is "path:Type", or just "Type"
// for root itself: "Arm/Hand:Light" finds the object at Arm/Hand and its Light component.
void ApplyOverrides(BuildContext& ctx, SceneObject& root, const json& ov, const std::string& path) {
    if (!ov.is_object()) Fail(ctx, path, "expected an object of component overrides");
    for (auto it = ov.begin(); it != ov.end(); ++it) {
        std::string key = it.key();
        std::string objPath, typeName = key;
        // Splitting at the last colon allows colons in object names: "a:b:Light" gives the path
        // "a:b" and the type "Light".
        if (auto colon = key.rfind(':'); colon != std::string::npos) {
            objPath = key.substr(0, colon);
            typeName = key.substr(colon + 1);
        }
        Transform* t = objPath.empty() ? &root.transform() : root.transform().Find(objPath);
        if (!t) Fail(ctx, Sub(path, key), "no object '" + objPath + "' in the template");
        const TypeInfo* type = TypeRegistry::Get().Find(typeName);
        if (!type) Fail(ctx, Sub(path, key), "unknown component type '" + typeName + "'");
        Component* c = t->object().GetComponent(*type);
        if (!c) Fail(ctx, Sub(path, key), "the object has no " + typeName);
        if (!it.value().is_object()) Fail(ctx, Sub(path, key), "expected an object of fields");
        LoadComponentFields(ctx, *c, it.value(), Sub(path, key));
    }
}

// Builds one object and its children and returns a pointer that ctx.nodes owns. Roots have no
// parent and are level 1. The steps depend on their order: create or clone, attach to the parent,
// then header, components, overrides and children.
SceneObject* BuildObject(BuildContext& ctx, World& world, const json& j, const std::string& path, SceneObject* parent,
                         int level) {
    if (!j.is_object()) Fail(ctx, path, "expected an object");
    constexpr int kMaxDepth = TemplateLibrary::kMaxObjectDepth;
    if (level > kMaxDepth) Fail(ctx, path, "objects nested deeper than " + std::to_string(kMaxDepth) + " levels");
    for (auto it = j.begin(); it != j.end(); ++it)
        if (std::find(kObjectKeys.begin(), kObjectKeys.end(), it.key()) == kObjectKeys.end())
            Fail(ctx, Sub(path, it.key()), "unknown key '" + it.key() + "'");

    SceneObject* obj = nullptr;
    if (auto t = j.find("template"); t != j.end()) {
        if (!t->is_string()) Fail(ctx, Sub(path, "template"), "expected a template path");
        std::string tp = t->get<std::string>();
        if (!ctx.lib.Exists(tp)) Fail(ctx, Sub(path, "template"), "unknown template '" + tp + "'");
        SceneObject* proto = nullptr;
        int protoDepth = 1;
        // A failure in the nested template is rethrown at this file's "template" key with the
        // inner message appended, so the final text shows the chain of files that led to it.
        try {
            // This call does the loading when the template is not cached yet; the next line then
            // finds it in the cache.
            protoDepth = ctx.lib.PrototypeDepth(tp);
            proto = &ctx.lib.Prototype(tp);
        } catch (const LoadError& e) {
            Fail(ctx, Sub(path, "template"), std::string("template failed to load: ") + e.what());
        }
        // The template's root sits at this level, so the levels add up minus one: a template 4
        // levels deep placed at level 3 reaches 3 - 1 + 4 = 6. Checked before cloning.
        if (level - 1 + protoDepth > kMaxDepth)
            Fail(ctx, Sub(path, "template"), "template '" + tp + "' here nests objects deeper than " +
                                                 std::to_string(kMaxDepth) + " levels");
        ctx.deepest = std::max(ctx.deepest, level - 1 + protoDepth);
        auto copies = ctx.lib.Clone(*proto);
        // Clone puts the root first. Moving the unique_ptrs into ctx.nodes does not move the
        // objects, so obj stays valid.
        obj = copies.front().get();
        for (auto& c : copies) ctx.nodes->push_back(std::move(c));
    } else {
        ctx.nodes->push_back(world.NewDetachedObject("Object"));
        obj = ctx.nodes->back().get();
        ctx.deepest = std::max(ctx.deepest, level);
    }
    // Passing false keeps the local values, so the pose from the template is read relative to the
    // new parent.
    if (parent) obj->transform().SetParent(&parent->transform(), false);
    SceneObject* savedRoot = ctx.templateRoot;
    // Must come before the header and components are loaded, because queued references copy it.
    // Children have a parent and so inherit the root set here.
    if (!parent && ctx.isTemplate) ctx.templateRoot = obj;
    ApplyObjectHeader(ctx, *obj, j, path);
    if (auto it = j.find("keepAlive"); it != j.end() && it->is_boolean() && it->get<bool>()) world.DontDestroyOnLoad(*obj);

    if (auto comps = j.find("components"); comps != j.end()) {
        if (!comps->is_array()) Fail(ctx, Sub(path, "components"), "expected an array");
        // On a template instance these components are added to the copied ones and do not replace
        // them.
        for (size_t i = 0; i < comps->size(); ++i) {
            const json& cj = (*comps)[i];
            std::string cpath = Sub(Sub(path, "components"), i);
            if (!cj.is_object()) Fail(ctx, cpath, "expected an object");
            auto type = cj.find("type");
            if (type == cj.end() || !type->is_string()) Fail(ctx, cpath, "missing \"type\"");
            const TypeInfo* info = TypeRegistry::Get().Find(type->get<std::string>());
            if (!info) Fail(ctx, Sub(cpath, "type"), "unknown component type '" + type->get<std::string>() + "'");
            // A registered type may have no factory, in which case AddComponent could not build
            // it.
            if (!info->create) Fail(ctx, Sub(cpath, "type"), "component type '" + info->name + "' cannot be created");
            // The component lives on the heap, so later additions to the object do not move it and
            // addresses queued from its fields stay valid.
            Component& c = obj->AddComponent(*info);
            LoadComponentFields(ctx, c, cj, cpath);
        }
    }
    // Runs after "components" and before "children", so overrides reach the template's objects and
    // the components just added, but not the children listed in this same entry.
    if (auto ov = j.find("overrides"); ov != j.end()) ApplyOverrides(ctx, *obj, *ov, Sub(path, "overrides"));
    if (auto kids = j.find("children"); kids != j.end()) {
        if (!kids->is_array()) Fail(ctx, Sub(path, "children"), "expected an array");
        for (size_t i = 0; i < kids->size(); ++i)
            BuildObject(ctx, world, (*kids)[i], Sub(Sub(path, "children"), i), obj, level + 1);
    }
    ctx.templateRoot = savedRoot;
    return obj;
}

// With a base, the path is searched below it, and "" or "." means the base itself. Without one,
// the first segment must match a root's name: "Door/Handle" looks for Handle under a root called
// Door. Returns nullptr when nothing matches.
SceneObject* ResolvePath(const std::vector<SceneObject*>& roots, SceneObject* base, const std::string& path) {
    if (base) {
        if (path.empty() || path == ".") return base;
        Transform* t = base->transform().Find(path);
        return t ? &t->object() : nullptr;
    }
    size_t slash = path.find('/');
    std::string first = path.substr(0, slash);
    for (SceneObject* r : roots) {
        if (r->name() != first) continue;
        if (slash == std::string::npos) return r;
        // Roots may share a name. If this one has no such descendant the loop goes on to the next;
        // a path without a slash takes the first match.
        if (Transform* t = r->transform().Find(path.substr(slash + 1))) return &t->object();
    }
    return nullptr;
}

// Must run after the objects are built. A component reference also gives an object path, and the
// declared type of the field decides which component is taken from that object.
void ResolveRefs(BuildContext& ctx, const std::vector<SceneObject*>& roots) {
    for (auto& r : ctx.refs) {
        SceneObject* o = ResolvePath(roots, r.base, r.path);
        if (!o) Fail(ctx, r.jsonPath, "no object at '" + r.path + "'");
        if (r.type->kind == FieldKind::ObjectRef) {
            r.type->refSet(r.field, o);
        } else {
            const TypeInfo& target = r.type->refTarget();
            Component* c = o->GetComponent(target);
            if (!c) Fail(ctx, r.jsonPath, "object '" + r.path + "' has no " + target.name);
            r.type->refSet(r.field, c);
        }
    }
    ctx.refs.clear();
}

// Turns both parser exceptions into LoadError, so callers such as the template branch of
// BuildObject have one type to catch.
json Parse(const std::string& file, const std::string& text) {
    try {
        return ParseJson(text);
    } catch (const json::exception& e) {  // parse errors, and numbers out of range
        throw LoadError(file, "", std::string("invalid JSON: ") + e.what());
    } catch (const JsonTooDeep& e) {
        throw LoadError(file, e.path(), "values nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
}

// ---- cloning ----

using RemapTable = std::unordered_map<const void*, void*>;

// Second half of cloning: a copied field still points at the original's object or component, and
// map leads from there to the copy.
void RemapValue(void* v, const ValueType& vt, const RemapTable& map) {
    switch (vt.kind) {
        case FieldKind::ObjectRef:
        case FieldKind::ComponentRef: {
            void* target = vt.refGet(v);
            if (!target) return;
            // A target that is not in the map lies outside the cloned tree, so the copy goes on
            // sharing it with the original.
            if (auto it = map.find(target); it != map.end()) vt.refSet(v, it->second);
            return;
        }
        case FieldKind::Array: {
            // Arrays of plain values cannot contain references, so their elements are not visited.
            if (vt.element->kind != FieldKind::ObjectRef && vt.element->kind != FieldKind::ComponentRef &&
                vt.element->kind != FieldKind::Record && vt.element->kind != FieldKind::Array)
                return;
            size_t n = vt.arraySize(v);
            for (size_t i = 0; i < n; ++i) RemapValue(vt.arrayAt(v, i), *vt.element, map);
            return;
        }
        case FieldKind::Record:
            // Climbs through the base types to reach inherited fields as well.
            for (const TypeInfo* t = vt.record; t; t = t->base)
                for (const FieldInfo& f : t->fields) RemapValue(f.access(v), *f.type, map);
            return;
        default: return;
    }
}

}  // namespace

// ---- the library ----

TemplateLibrary::TemplateLibrary(World& world, std::string assetsDir) : world_(world), assetsDir_(std::move(assetsDir)) {}
// Defined here, where Proto is a complete type, so that the prototypes the library owns can be
// deleted.
TemplateLibrary::~TemplateLibrary() = default;

// Only builds the path: "ui/button" becomes templates/ui/button.json below the assets directory.
// The name is not checked here, so callers must pass it through SafeAssetName before they touch
// the disk.
std::string TemplateLibrary::TemplateFile(const std::string& path) const {
    return (fs::path(assetsDir_) / "templates" / (path + ".json")).string();
}
std::string TemplateLibrary::ScenePath(const std::string& name) const {
    return (fs::path(assetsDir_) / "scenes" / (name + ".json")).string();
}

namespace {
// Refuses a leading '/' because appending an absolute path with fs::path's operator/ would discard
// the assets directory, and ".." because it climbs out of it. "ui/button" passes, "../button" does
// not.
bool SafeAssetName(const std::string& p) {
    // Names come from data files and the network: keep them inside assets/.
    if (p.empty() || p.front() == '/' || p.find('\\') != std::string::npos || p.find('\0') != std::string::npos) return false;
    for (auto& part : Split(p, '/'))
        if (part == ".." || part.empty()) return false;
    return true;
}
// `ok` tells a file that could not be opened from one that is empty, as both return an empty
// string. Binary mode keeps line endings unchanged.
std::string ReadFile(const std::string& file, bool& ok) {
    std::ifstream in(file, std::ios::binary);
    ok = bool(in);
    if (!ok) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

// Looks in memory first, then on disk. The text is not parsed, so a true result does not promise
// that the template will load.
bool TemplateLibrary::Exists(const std::string& path) const {
    if (definedTemplates_.count(path) || prototypes_.count(path)) return true;
    if (!SafeAssetName(path)) return false;
    std::error_code ec;
    return fs::is_regular_file(TemplateFile(path), ec);
}

bool TemplateLibrary::SceneExists(const std::string& name) const {
    if (definedScenes_.count(name)) return true;
    if (!SafeAssetName(name)) return false;
    std::error_code ec;
    return fs::is_regular_file(ScenePath(name), ec);
}

// Dropping the cached prototype makes the next use build from the new text. It also destroys the
// old nodes, so a reference from an earlier Prototype() call on this path must not be kept.
// Instances already cloned, including those inside other cached templates, stay as they are.
void TemplateLibrary::Define(const std::string& path, const std::string& jsonText) {
    definedTemplates_[path] = jsonText;
    prototypes_.erase(path);
}
void TemplateLibrary::DefineScene(const std::string& name, const std::string& jsonText) { definedScenes_[name] = jsonText; }

// Text given to Define() wins over a file of the same name.
std::string TemplateLibrary::ReadTemplateText(const std::string& path) const {
    if (auto it = definedTemplates_.find(path); it != definedTemplates_.end()) return it->second;
    std::string file = TemplateFile(path);
    if (!SafeAssetName(path)) throw LoadError(file, "", "not a valid template name '" + path + "'");
    bool ok = false;
    std::string text = ReadFile(file, ok);
    if (!ok) throw LoadError(file, "", "no such template '" + path + "'");
    return text;
}

std::string TemplateLibrary::ReadSceneText(const std::string& name) const {
    if (auto it = definedScenes_.find(name); it != definedScenes_.end()) return it->second;
    std::string file = ScenePath(name);
    if (!SafeAssetName(name)) throw LoadError(file, "", "not a valid scene name '" + name + "'");
    bool ok = false;
    std::string text = ReadFile(file, ok);
    if (!ok) throw LoadError(file, "", "no such scene '" + name + "'");
    return text;
}

// Builds the template on first use and returns the cached root afterwards. The result belongs to
// the library; use Clone to get an instance.
SceneObject& TemplateLibrary::Prototype(const std::string& path) {
    if (auto it = prototypes_.find(path); it != prototypes_.end()) return *it->second->nodes.front();
    std::string file = definedTemplates_.count(path) ? "template " + path : TemplateFile(path);
    // loading_ is the stack of templates being built right now. If A contains B and B contains A,
    // the second request for A finds it there and the message reads "A -> B -> A".
    if (std::find(loading_.begin(), loading_.end(), path) != loading_.end()) {
        std::string chain;
        for (const std::string& p : loading_) chain += p + " -> ";
        throw LoadError(file, "", "template '" + path + "' contains itself (" + chain + path + ")");
    }
    if (loading_.size() >= size_t(kMaxTemplateNesting))
        throw LoadError(file, "", "templates nested deeper than " + std::to_string(kMaxTemplateNesting) + " levels");
    json j = Parse(file, ReadTemplateText(path));
    auto proto = std::make_unique<Proto>();
    BuildContext ctx{*this, file, &proto->nodes, {}, nullptr, true};
    if (!j.is_object()) throw LoadError(file, "", "a template is one object");
    loading_.push_back(path);
    SceneObject* root = nullptr;
    try {
        root = BuildObject(ctx, world_, j, "", nullptr, 1);
    } catch (...) {
        // Popped on failure too, otherwise a later attempt to load this template would be reported
        // as containing itself.
        loading_.pop_back();
        throw;
    }
    loading_.pop_back();
    ResolveRefs(ctx, {root});
    // Copies of nested templates are in the same list and get marked as well. Clone does not carry
    // the flag over, so instances start without it.
    for (auto& n : proto->nodes) n->prototype_ = true;
    proto->depth = std::max(1, ctx.deepest);
    // Taken before the move, which leaves proto empty; the node itself stays where it is.
    SceneObject& ref = *proto->nodes.front();
    // Stored last, so a template that fails to build or resolve leaves no cache entry.
    prototypes_[path] = std::move(proto);
    return ref;
}

// Loads the template if needed, and so throws as Prototype() does. After that call the entry is
// certain to be there.
int TemplateLibrary::PrototypeDepth(const std::string& path) {
    Prototype(path);
    return prototypes_.at(path)->depth;
}

// Copies a tree in two passes: first objects and components, then references. The result lists the
// root first and parents before their children. The root has no parent, and the source is left
// unchanged.
std::vector<std::unique_ptr<SceneObject>> TemplateLibrary::Clone(SceneObject& root) {
    std::vector<std::unique_ptr<SceneObject>> out;
    RemapTable map;
    std::vector<std::pair<Component*, Component*>> pairs;  // original, copy
    std::function<SceneObject*(SceneObject&, SceneObject*)> copy = [&](SceneObject& src, SceneObject* parent) {
        out.push_back(world_.NewDetachedObject(src.name()));
        // A raw pointer, because the recursion below grows `out` and a reference to its element
        // could dangle.
        SceneObject* dst = out.back().get();
        map[&src] = dst;
        dst->tag_ = src.tag_;
        dst->layer_ = src.layer_;
        dst->activeSelf_ = src.activeSelf_;
        dst->transform_.localPosition_ = src.transform_.localPosition_;
        dst->transform_.localRotation_ = src.transform_.localRotation_;
        dst->transform_.localScale_ = src.transform_.localScale_;
        // False keeps the local values just copied instead of recalculating them from the world
        // pose.
        if (parent) dst->transform_.SetParent(&parent->transform_, false);
        for (auto& c : src.components_) {
            if (c->destroyed()) continue;
            const TypeInfo& type = c->GetType();
            if (!type.create) continue;
            auto nc = type.create();
            // Copies reflected fields, so a member that is not registered keeps the value its
            // constructor gave it.
            for (const TypeInfo* t = &type; t; t = t->base)
                for (const FieldInfo& f : t->fields) f.type->copy(f.access(nc.get()), f.access(c.get()));
            nc->enabled_ = c->enabled_;
            // Recorded before Attach takes ownership and leaves nc empty.
            map[c.get()] = nc.get();
            pairs.emplace_back(c.get(), nc.get());
            dst->Attach(std::move(nc));
        }
        for (Transform* child : src.transform_.children_) copy(child->owner_, dst);
        return dst;
    };
    copy(root, nullptr);
    // activeSelf_ was written directly rather than through SetActive, so the active state is
    // worked out here, once the tree is complete.
    out.front()->RecomputeActive();
    // Waits for the full map, since a component on the root may refer to a child that is copied
    // after it.
    for (auto& [orig, nc] : pairs)
        for (const TypeInfo* t = &nc->GetType(); t; t = t->base)
            for (const FieldInfo& f : t->fields) RemapValue(f.access(nc), *f.type, map);
    return out;
}

namespace {
// Builds a scene in steps so that the caller can spread the work. Meant for one run: Finish moves
// the nodes out. ctx_ points at nodes_ and entries_ points into doc_, so the object must stay in
// place.
class JsonSceneBuilder : public SceneBuilder {
public:
    JsonSceneBuilder(TemplateLibrary& lib, World& world, std::string name)
        : world_(world), file_(lib.ScenePath(name)), ctx_{lib, file_, &nodes_, {}, nullptr, false} {
        doc_ = Parse(file_, lib.ReadSceneText(name));
        if (!doc_.is_object()) throw LoadError(file_, "", "a scene is an object with \"objects\"");
        // "settings" is accepted as a key but not read by this builder.
        for (auto it = doc_.begin(); it != doc_.end(); ++it)
            if (it.key() != "objects" && it.key() != "settings")
                throw LoadError(file_, "/" + it.key(), "unknown key '" + it.key() + "'");
        auto objs = doc_.find("objects");
        if (objs == doc_.end() || !objs->is_array()) throw LoadError(file_, "/objects", "expected an array");
        entries_ = &*objs;
    }
    // Counts root entries, not the objects nested in them, so progress from built() and total()
    // moves by whole root trees.
    size_t total() const override { return entries_->size(); }
    size_t built() const override { return next_; }
    // Builds at most maxEntries more roots and returns true once none are left. With 150 entries
    // and steps of 64, built() goes 64, 128, 150 and the third call returns true. An empty scene
    // returns true at once.
    bool Step(size_t maxEntries) override {
        for (size_t n = 0; n < maxEntries && next_ < entries_->size(); ++n, ++next_) {
            // References inside a template instance resolve from its own root; the rest from the scene's roots.
            ctx_.templateRoot = nullptr;
            roots_.push_back(
                BuildObject(ctx_, world_, (*entries_)[next_], "/objects/" + std::to_string(next_), nullptr, 1));
        }
        return next_ >= entries_->size();
    }
    // May be called after any number of steps, or none, as it builds what remains.
    std::vector<std::unique_ptr<SceneObject>> Finish() override {
        while (!Step(64)) {
        }
        // Done after the last root is built, because an entry may refer to a root that comes later
        // in the list.
        ResolveRefs(ctx_, roots_);
        return std::move(nodes_);
    }

private:
    World& world_;
    std::string file_;
    json doc_;
    const json* entries_ = nullptr;
    std::vector<std::unique_ptr<SceneObject>> nodes_;
    std::vector<SceneObject*> roots_;
    // Declared after file_, because members are initialised in declaration order and ctx_ copies
    // it.
    BuildContext ctx_;
    size_t next_ = 0;
};
}  // namespace

// Reading and parsing happen in the constructor, so a missing scene or invalid JSON throws here,
// before the first step.
std::unique_ptr<SceneBuilder> TemplateLibrary::BeginScene(const std::string& name) {
    return std::make_unique<JsonSceneBuilder>(*this, world_, name);
}

// Builds the whole scene in one call. The text is read and parsed anew each time, while templates
// it uses come from the prototype cache.
std::vector<std::unique_ptr<SceneObject>> TemplateLibrary::BuildScene(const std::string& name) {
    auto b = BeginScene(name);
    return b->Finish();
}

}  // namespace vantor
