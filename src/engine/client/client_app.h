#pragma once
// The windowed client: a window with an OpenGL 3.3 core context, the world's input from SDL,
// its sound through SDL2_mixer, its GUI through ImGui's OpenGL back end, and the frame loop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/world.h"

struct SDL_Window;

namespace vantor {

class GlRenderer;
class SdlInputSource;
class InputSource;

struct ClientOptions {
    int width = 1280;
    int height = 720;
    bool fullscreen = false;
    bool vsync = false;
    std::string screenshot;  // written after `frames` frames (at least one)
    long long frames = 0;    // 0: run until the window closes
    std::string scene;       // "" = DefaultSceneName()
    std::string prefs;       // "" = DefaultPreferencesPath()
    std::string assets;      // "" = the build's assets folder
    bool stats = false;      // print frame-time figures as one JSON object on the last line
    std::string inputScript; // played on top of the window's input ("" = none)
    std::string camera;      // "": the scene's main camera; else the object (path) whose camera to look through
    // Game seconds each frame advances, paced to no faster than the machine's clock; 0: the
    // machine's clock. Scripted runs use a fixed step, so a script's seconds are the same frames
    // on any machine.
    double fixedStep = 0;
    std::string title = "Vantor";
};

// The scene the client opens when none is named: the first of "splash", "boot", "mainmenu",
// "rendertest" that exists in the assets.
std::string DefaultSceneName(World& world);

// The window of one world. Creates SDL's video, the GL context and the systems that tie the
// world to them; the world must outlive it.
class ClientWindow {
public:
    ClientWindow(World& world, const ClientOptions& options);
    ~ClientWindow();
    ClientWindow(const ClientWindow&) = delete;
    ClientWindow& operator=(const ClientWindow&) = delete;

    // Asks for the framebuffer of the coming frame as a PNG file.
    void RequestScreenshot(std::string path) { screenshotPath_ = std::move(path); }
    bool screenshotWritten() const { return screenshotWritten_; }
    bool quitRequested() const;
    const std::string& glRenderer() const { return glRendererName_; }
    int lastDrawCalls() const { return lastDrawCalls_; }
    int lastInstances() const { return lastInstances_; }
    SDL_Window* window() const { return window_; }
    std::shared_ptr<InputSource> inputSource() const;

    // Called from the world's render step.
    void Present();

private:
    World& world_;
    SDL_Window* window_ = nullptr;
    void* gl_ = nullptr;
    std::unique_ptr<GlRenderer> renderer_;
    std::shared_ptr<SdlInputSource> input_;
    std::string screenshotPath_;
    bool screenshotWritten_ = false;
    std::string glRendererName_;
    bool imguiReady_ = false;
    int lastDrawCalls_ = 0, lastInstances_ = 0;
};

// The frame loop: opens the window, loads the scene, ticks until closed
// or `frames` are done. `setup` runs after the window exists and before the scene loads (the
// game registers its types and systems there). Returns the process exit code.
int RunClient(const ClientOptions& options, const std::function<void(World&)>& setup = {});

}  // namespace vantor
