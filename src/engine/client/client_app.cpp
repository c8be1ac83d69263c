/*
 * Runs the windowed client: opens an SDL window with an OpenGL 3.3 context, attaches it to a world
 * and ticks that world until something ends the run. RunClient sets up preferences, world, window,
 * input, sound and scene in that order. Each tick reaches ClientWindow::Present through a small
 * world system, which draws the scene, then the GUI, then takes any requested screenshot before
 * swapping. The window refers to the world and must go first, while its GL context still exists
 * for the clean-up.
 */
#include "engine/client/client_app.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <stb_image_write.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "engine/audio/audio.h"
#include "engine/client/gl_renderer.h"
#include "engine/client/mixer_audio.h"
#include "engine/client/sdl_input.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/input/input_script.h"
#include "engine/templates.h"
#include "engine/text.h"
#include "engine/ui/client_types.h"
#include "engine/ui/render/render.h"

namespace vantor {

namespace {

// Makes the camera on the named object the one that draws (for views of a scene from a chosen
// place): it is enabled and every other camera disabled.
bool UseCamera(World& world, const std::string& path) {
    SceneObject* o = world.Find(path);
    Camera* chosen = o ? o->GetComponent<Camera>() : nullptr;
    // A missing object and an object without a camera fail alike, before any camera has been
    // changed.
    if (!chosen) {
        world.log().error("no camera on '{}' in scene {}", path, world.activeScene());
        return false;
    }
    for (Camera* c : world.FindObjectsOfType<Camera>(true))
        if (c != chosen) c->SetEnabled(false);
    chosen->SetEnabled(true);
    return true;
}

// Draws and presents the window at the world's render step.
class WindowSystem : public WorldSystem {
public:
    // Null when no window is attached; the system belongs to the world and can outlive the window.
    ClientWindow* window = nullptr;
    void Render() override {
        if (window) window->Present();
    }
};

// Reads the back buffer of the current context, so it has to run after drawing and before the
// swap.
bool WritePng(const std::string& path, int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    // Rows are packed without padding to match the buffer. With GL's default alignment of 4, a 5
    // pixel row of 15 bytes would take 16 and run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    // GL reads bottom row first; PNG wants the top row first.
    std::vector<uint8_t> flipped(px.size());
    size_t row = size_t(w) * 3;
    for (int y = 0; y < h; ++y)
        std::copy_n(&px[size_t(h - 1 - y) * row], row, &flipped[size_t(y) * row]);
    // A directory error is not reported here; it shows up as a failed write below.
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    return stbi_write_png(path.c_str(), w, h, 3, flipped.data(), int(row)) != 0;
}

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    // The cast below matters where char is signed: bytes of 0x80 and up would otherwise be
    // negative and be taken for control characters.
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// GL libraries are loaded and unloaded by SDL and ImGui's loader; pinning them keeps their
// symbols known to leak reports (their own one-time allocations are not ours to free).
void PinGlLibraries() {
    // A library that is not installed makes dlopen return null, which is ignored, so the list may
    // name more than one driver's files.
    for (const char* lib : {"libGL.so.1", "libEGL.so.1", "libGLX_mesa.so.0", "libEGL_mesa.so.0"})
        dlopen(lib, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
}

}  // namespace

// The first scene that exists wins, in list order. The last name is also the fallback, returned
// even when no such scene exists.
std::string DefaultSceneName(World& world) {
    for (const char* name : {"splash", "boot", "mainmenu", "rendertest"})
        if (world.templates().SceneExists(name)) return name;
    return "rendertest";
}

ClientWindow::ClientWindow(World& world, const ClientOptions& options) : world_(world) {
    PinGlLibraries();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        throw std::runtime_error(std::string("cannot start video: ") + SDL_GetError());
    // SDL reads these attributes when it creates the window and context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);  // the renderer keeps how deep water is there
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    int w = std::max(64, options.width), h = std::max(64, options.height);
    window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!window_) {
        // The message is copied before the clean-up calls, which may replace SDL's error. Clean-up
        // is done by hand because a constructor that throws never runs its own destructor.
        std::string err = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        throw std::runtime_error("cannot open a window: " + err);
    }
    gl_ = SDL_GL_CreateContext(window_);
    if (!gl_) {
        std::string err = SDL_GetError();
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        throw std::runtime_error("cannot create an OpenGL 3.3 context: " + err);
    }
    // Everything below that touches GL, from the renderer name to ImGui's back end, needs this
    // context to be current.
    SDL_GL_MakeCurrent(window_, gl_);
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    if (const GLubyte* r = glGetString(GL_RENDERER)) glRendererName_ = reinterpret_cast<const char*>(r);
    renderer_ = std::make_unique<GlRenderer>();

    int ww = w, wh = h;
    // The window system may grant another size than requested, as with desktop fullscreen, so the
    // real one is read back.
    SDL_GetWindowSize(window_, &ww, &wh);
    Screen::SetSize(world_, ww, wh);
    input_ = std::make_shared<SdlInputSource>(window_);
    AddClientSystems(world_, input_);
    SDL_StartTextInput();
    Textures(world_).SetUploader([](Texture& t) { return GlRenderer::Upload(t); });

    GuiState& gui = world_.Statics<GuiState>();
    // ImGui's back end initialises whichever ImGui context is current, so the world's own is
    // selected first.
    gui.MakeCurrent();
    imguiReady_ = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!imguiReady_) world_.log().error("ImGui's OpenGL back end did not start; the GUI will not be drawn");

    // An existing system is reused, so a later window on the same world does not add a second one
    // that presents too.
    auto* sys = world_.GetSystem<WindowSystem>();
    if (!sys) sys = &world_.AddSystem<WindowSystem>();
    sys->window = this;
    world_.log().info("window {}x{} on {}", ww, wh, glRendererName_);
}

// Detaches from the world first, then frees GL objects while the context is current, and only then
// deletes context and window.
ClientWindow::~ClientWindow() {
    if (auto* sys = world_.GetSystem<WindowSystem>()) sys->window = nullptr;
    // The uploader needs a live context, and the world's textures can outlast this window.
    Textures(world_).SetUploader(nullptr);
    SDL_GL_MakeCurrent(window_, gl_);
    if (imguiReady_) {
        world_.Statics<GuiState>().MakeCurrent();
        ImGui_ImplOpenGL3_Shutdown();
    }
    // Reset by hand, since members are destroyed after this body, when the context would already
    // be gone.
    renderer_.reset();
    SDL_StopTextInput();
    SDL_GL_DeleteContext(gl_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

std::shared_ptr<InputSource> ClientWindow::inputSource() const { return input_; }

bool ClientWindow::quitRequested() const { return world_.Statics<InputState>().quitRequested(); }

void ClientWindow::Present() {
    SDL_GL_MakeCurrent(window_, gl_);
    int w = 0, h = 0;
    // This is the size in pixels, which on a high-density display is larger than the window size
    // used for Screen.
    SDL_GL_GetDrawableSize(window_, &w, &h);
    RenderStats stats = renderer_->Draw(world_, w, h);
    lastDrawCalls_ = stats.drawCalls;
    lastInstances_ = stats.instances;
    GuiState& gui = world_.Statics<GuiState>();
    // The GUI is drawn only if its frame was begun in this tick and has been closed; draw data
    // from an earlier tick is left out.
    if (imguiReady_ && gui.frame() == world_.clock().frameCount() && !gui.frameOpen()) {
        if (ImDrawData* dd = gui.drawData()) {
            gui.MakeCurrent();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplOpenGL3_RenderDrawData(dd);
        }
    }
    // Taken after the GUI so that it is in the picture, and before the swap, after which the back
    // buffer's contents are undefined.
    if (!screenshotPath_.empty()) {
        if (WritePng(screenshotPath_, w, h)) {
            screenshotWritten_ = true;
            world_.log().info("screenshot written to {}", screenshotPath_);
        } else {
            world_.log().error("cannot write the screenshot {}", screenshotPath_);
        }
        // Cleared on failure as well, so a bad path is tried once and not on each frame.
        screenshotPath_.clear();
    }
    SDL_GL_SwapWindow(window_);
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    Screen::SetSize(world_, ww, wh);
    // A 2560 pixel drawable in a 1280 wide window gives 2. A zero width keeps the previous scale
    // and avoids dividing by zero.
    if (ww > 0) world_.Statics<ScreenState>().framebufferScale = float(w) / float(ww);
}

// Returns 0 on success, 2 for an unreadable input script and 1 for other failures, including a
// requested screenshot that was not written.
int RunClient(const ClientOptions& options, const std::function<void(World&)>& setup) {
    if (!options.assets.empty()) SetDefaultAssetsDir(options.assets);
    WorldOptions wo;
    wo.name = "client";
    const bool fixed = options.fixedStep > 0;
    // With a fixed step the world does not follow the wall clock; each tick is given the same step
    // instead.
    wo.wallClock = !fixed;
    wo.assetsDir = options.assets;
    std::string prefs = options.prefs.empty() ? DefaultPreferencesPath() : options.prefs;
    try {
        std::error_code ec;
        auto parent = std::filesystem::path(prefs).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        wo.preferences = std::make_unique<SqlitePreferences>(prefs);
    } catch (const std::exception& e) {
        // No world exists yet, so this error goes to stderr and not to the world's log.
        std::cerr << e.what() << "\n";
        return 1;
    }
    // Declared before the window so that early returns below destroy the window first; its
    // destructor still uses the world.
    World world(std::move(wo));
    RegisterClientTypes();
    // A bad script is refused before a window opens.
    InputScript script;
    if (!options.inputScript.empty()) {
        std::string error;
        if (!InputScript::Load(options.inputScript, script, error)) {
            world.log().error("{}", error);
            return 2;
        }
    }
    std::unique_ptr<ClientWindow> window;
    try {
        window = std::make_unique<ClientWindow>(world, options);
    } catch (const std::exception& e) {
        world.log().error("{}", e.what());
        return 1;
    }
    Input::UseShippedBindings(world);  // a broken file leaves the defaults, and says so
    if (!options.inputScript.empty()) {
        // The player wraps the window's own input source and takes its place as the world's
        // source.
        auto player = std::make_shared<InputScriptPlayer>(world, std::move(script), window->inputSource());
        ClientWindow* win = window.get();
        // Captures a plain window pointer and a reference to the options; both outlive the ticking
        // loop.
        player->SetScreenshotHandler([win, &world, &options](const std::string& path) {
            std::string target = path.empty() ? options.screenshot : path;
            if (target.empty()) world.log().error("input script: 'screenshot' without a path and without --screenshot");
            else win->RequestScreenshot(target);
        });
        Input::Of(world).SetSource(player);
    }
    auto mixer = std::make_shared<MixerAudioBackend>(world.assetsDir());
    // If the mixer cannot open, the world keeps the back end it has and the client runs on.
    if (mixer->Open()) Audio::SetBackend(world, mixer);
    // Runs with window, input and sound in place but before the first scene loads, so it can
    // prepare what that scene needs.
    if (setup) setup(world);

    std::string scene = options.scene.empty() ? DefaultSceneName(world) : options.scene;
    try {
        world.LoadScene(scene);
    } catch (const std::exception& e) {
        world.log().error("{}", e.what());
        return 1;
    }

    // Has to follow the load, because the camera is looked up in the loaded scene.
    if (!options.camera.empty() && !UseCamera(world, options.camera)) return 1;

    // Zero or less means no frame limit. With a screenshot requested and no script, that becomes
    // 1: one frame is drawn, saved, and the run ends.
    long long target = options.frames;
    // A script takes its picture at its own 'screenshot' step.
    if (!options.screenshot.empty() && target <= 0 && options.inputScript.empty()) target = 1;
    std::vector<double> times;
    using clock = std::chrono::steady_clock;
    const auto step = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(options.fixedStep));
    auto due = clock::now();
    for (long long frame = 1;; ++frame) {
        // Asked for before the tick, because Present runs inside it and serves the request in the
        // same frame.
        if (!options.screenshot.empty() && target > 0 && frame == target) window->RequestScreenshot(options.screenshot);
        auto t0 = clock::now();
        world.Tick(fixed ? float(options.fixedStep) : 0.0f);
        // Covers the whole tick with its buffer swap, so waiting for vsync counts, but the
        // fixed-step sleep below does not.
        times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
        if (fixed) {
            // Never ahead of the machine's clock (the other processes a script waits on keep
            // theirs); behind it on a slow machine, with the same frames.
            due += step;
            // Deadlines are absolute, so lost time is caught up. With a 20 ms step and a first
            // frame of 50 ms, the deadlines at 20 and 40 have passed and do not sleep; the one at
            // 60 does.
            std::this_thread::sleep_until(due);
        }
        // Checked after the tick, so at least one frame runs.
        if (window->quitRequested() || world.quitting()) break;
        if (target > 0 && frame >= target) break;
    }
    // The results are copied out here because the window and the scene are gone by the time they
    // are printed.
    bool shotMissing = !options.screenshot.empty() && !window->screenshotWritten();
    int drawCalls = window->lastDrawCalls(), instances = window->lastInstances();
    std::string gl = window->glRenderer();
    size_t objects = world.objectCount();
    // The scene played at the end (the first one is often only the splash).
    const std::string endScene = world.activeScene().empty() ? scene : world.activeScene();
    world.Quit();
    window.reset();
    // Drops the world's share of the mixer and leaves a recorder in its place; the reset below
    // then drops the local share.
    Audio::SetBackend(world, nullptr);
    mixer.reset();

    if (options.stats && !times.empty()) {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        // An even count averages the middle two: for 4 frames, sorted[1] and sorted[2].
        double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                          : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
        double sum = 0;
        for (double t : times) sum += t;
        // The index is rounded down and capped at the last entry: 10 frames give 9.5, so index 9,
        // the slowest frame.
        double p95 = sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95))];
        double p99 = sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
        // Prints one JSON object on a single line of stdout. Width and height are the requested
        // ones, and a median of 20 ms gives 50.0 fps.
        std::cout << "{\"scene\": " << JsonText(endScene) << ", \"start_scene\": " << JsonText(scene)
                  << ", \"frames\": " << times.size()
                  << ", \"frame_ms_median\": " << FormatFixed(median, 3)
                  << ", \"frame_ms_mean\": " << FormatFixed(sum / double(times.size()), 3)
                  << ", \"frame_ms_p95\": " << FormatFixed(p95, 3) << ", \"frame_ms_p99\": " << FormatFixed(p99, 3)
                  << ", \"fps_median\": " << FormatFixed(median > 0 ? 1000.0 / median : 0.0, 1)
                  << ", \"width\": " << options.width << ", \"height\": " << options.height
                  << ", \"objects\": " << objects << ", \"instances\": " << instances << ", \"draw_calls\": " << drawCalls
                  << ", \"renderer\": " << JsonText(gl) << "}" << std::endl;
    }
    return shotMissing ? 1 : 0;
}

}  // namespace vantor
