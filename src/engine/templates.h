#pragma once
// Templates (assets/templates/<path>.json) and scenes (assets/scenes/<name>.json).
//
// Object JSON: {"name": "Door", "tag": "Door", "layer": 0, "active": true,
//               "position": [x,y,z], "rotation": [x,y,z] (Euler degrees) or [x,y,z,w],
//               "scale": [x,y,z], "keepAlive": false,
//               "components": [{"type": "DoorFrame", "Cooldown": 0.5, ...}],
//               "children": [ ...objects... ]}
// A scene: {"objects": [ ...objects, or {"template": "path", "name":..., "position":...,
//               "overrides": {"Type": {...fields}, "Child/Path:Type": {...}}} ]}
// Field values: numbers, strings, booleans, [x,y,z] vectors, [r,g,b(,a)] colours, arrays,
// {"field": value} records; template and asset references as paths; object and component
// references as "/"-separated paths from the template's root ("." is the root itself) or, in a
// scene, from the scene's root objects.
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantor {

class World;
class SceneObject;

class LoadError : public std::runtime_error {
public:
    LoadError(const std::string& file, const std::string& jsonPath, const std::string& what);
    const std::string& file() const { return file_; }
    const std::string& jsonPath() const { return jsonPath_; }

private:
    std::string file_, jsonPath_;
};

// Builds one scene's objects a few entries at a time (for loads spread over frames).
class SceneBuilder {
public:
    virtual ~SceneBuilder() = default;
    virtual size_t total() const = 0;
    virtual size_t built() const = 0;
    // Builds up to `maxEntries` more top-level entries; true when every entry is built. Throws LoadError.
    virtual bool Step(size_t maxEntries) = 0;
    // Resolves references and hands over every object (roots and descendants). Throws LoadError.
    virtual std::vector<std::unique_ptr<SceneObject>> Finish() = 0;
};

class TemplateLibrary {
public:
    // Bounds on what files may build, so loading never recurses without end: objects nested in
    // one hierarchy (template instances included) and templates nested in templates.
    static constexpr int kMaxObjectDepth = 128;
    static constexpr int kMaxTemplateNesting = 32;

    TemplateLibrary(World& world, std::string assetsDir);
    ~TemplateLibrary();

    // The prototype of a template (built once per world). Throws LoadError.
    SceneObject& Prototype(const std::string& path);
    bool Exists(const std::string& path) const;
    // Defines a template or a scene from text instead of a file (tests, tools).
    void Define(const std::string& path, const std::string& jsonText);
    void DefineScene(const std::string& name, const std::string& jsonText);

    // Builds a scene's objects, detached and not yet live. Throws LoadError.
    std::vector<std::unique_ptr<SceneObject>> BuildScene(const std::string& name);
    std::unique_ptr<SceneBuilder> BeginScene(const std::string& name);
    // Copies a hierarchy (detached, not live): fields are copied through the reflection tables and
    // references into the hierarchy are pointed at the copies. Returns every node, root first.
    std::vector<std::unique_ptr<SceneObject>> Clone(SceneObject& root);
    std::string ScenePath(const std::string& name) const;
    bool SceneExists(const std::string& name) const;

    World& world() { return world_; }
    const std::string& assetsDir() const { return assetsDir_; }
    std::string TemplateFile(const std::string& path) const;
    // Text of a defined template/scene or of its file; throws LoadError when missing.
    std::string ReadTemplateText(const std::string& path) const;
    std::string ReadSceneText(const std::string& name) const;
    // Levels of the template's hierarchy (1: the root alone). Throws LoadError.
    int PrototypeDepth(const std::string& path);

private:
    World& world_;
    std::string assetsDir_;
    struct Proto;
    std::unordered_map<std::string, std::unique_ptr<Proto>> prototypes_;
    std::unordered_map<std::string, std::string> definedTemplates_;
    std::unordered_map<std::string, std::string> definedScenes_;
    std::vector<std::string> loading_;  // templates being built, outermost first
};

}  // namespace vantor
