/*
 * Runs the apps as child processes and judges them by the text in their log files. App sends both
 * output streams of a child to one file, then waits by rereading that file or by polling for the
 * exit. Sightings parses the characters lines of a log, and TrackOf, Find, Apart and Units work on
 * the result. LevelOnLoopback joins these parts: Host starts a server and learns its port from the
 * log, and only then can Play start clients. The TempDir with the stores and logs has to outlive
 * the processes writing there.
 */
#pragma once
// Helpers for the end-to-end tests: the real apps as child processes, their output in files.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; Start copies the entries into the child's
// environment.
extern char** environ;

namespace e2e {

// VANTOR_BINARY_DIR has to be defined by the build as a string.
inline std::string Bin(const std::string& rel) { return std::string(VANTOR_BINARY_DIR) + "/" + rel; }

// True for a directory too, and false whenever stat fails, whatever the reason.
inline bool Exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/vantor-e2e-XXXXXX";
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        // It returns null on failure, and the path then falls back to /tmp itself.
        char* p = mkdtemp(tmpl);
        path = p ? p : "/tmp";
    }
    ~TempDir() {
        // VANTOR_E2E_KEEP=1 keeps the apps' logs and stores for a look afterwards.
        if (std::getenv("VANTOR_E2E_KEEP")) {
            std::fprintf(stderr, "kept %s\n", path.c_str());
            return;
        }
        // Guards the recursive delete: after the fallback to plain /tmp the prefix does not match
        // and nothing is removed.
        if (path.rfind("/tmp/vantor-e2e-", 0) == 0) {
            std::string cmd = "rm -rf '" + path + "'";
            (void)std::system(cmd.c_str());
        }
    }
};

// One app, its output (stdout and stderr) in a file.
struct App {
    // Above zero only while there is a child that has not been reaped; otherwise -1, and then the
    // methods send no signal.
    pid_t pid = -1;
    std::string log;
    // Stays -1 until the child is reaped, then holds its exit code, or 128 plus the signal number.
    int status = -1;

    // `env`: "NAME=value" entries added to (or replacing) this process's environment.
    bool Start(const std::string& exe, std::vector<std::string> args, const std::string& logFile,
               std::vector<std::string> env = {}) {
        log = logFile;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The order matters: stdout goes to the file first and stderr is then made a copy of it.
        // The other way round, stderr would end up on the test's own stdout.
        posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<char*> argv;
        // posix_spawn wants non-const pointers. They point into `e`, `args` and `env`, so these
        // must not change before the spawn.
        std::string e = exe;
        argv.push_back(e.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        for (char** v = environ; *v; ++v) {
            bool replaced = false;
            // Compares the name up to and including the '=', so "A=1" replaces "A=0" but leaves
            // "AB=0" alone. Each entry needs its '='.
            for (const auto& mine : env)
                if (mine.compare(0, mine.find('=') + 1, *v, 0, mine.find('=') + 1) == 0) replaced = true;
            if (!replaced) envp.push_back(*v);
        }
        envp.push_back(nullptr);
        int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // After a failed spawn the value of `pid` is unspecified; -1 keeps later calls from
        // signalling an unrelated process.
        if (rc != 0) pid = -1;
        return rc == 0;
    }
    std::string Output() const {
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Waits until a line matches; returns the first capture group (or the line).
    std::string WaitFor(const std::regex& re, double seconds) {
        // Searches the whole log each time, so a line written before the call is found at once. An
        // empty result means that time ran out or the child ended; a pattern whose group can be
        // empty would look the same.
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            std::smatch m;
            std::string out = Output();
            if (std::regex_search(out, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
            // Stops waiting early when the child is gone, which also reaps it and sets `status`.
            if (Exited(0)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    bool Exited(double seconds) {
        if (pid <= 0) return true;
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The body runs at least once, so Exited(0) is a single check without a deadline to wait
        // for.
        do {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                // A child ended by SIGTERM (15) gives 143, one ended by SIGKILL (9) gives 137.
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    // As a crash or a power cut would: no chance to save or close anything.
    void Kill9() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            Exited(10);
        }
    }
    // Gives the app 10 s to save and close before it is killed. A `status` of 0 afterwards shows
    // that it handled SIGTERM and exited by itself. Does nothing if the child was already reaped.
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (!Exited(10)) {
                kill(pid, SIGKILL);
                Exited(5);
            }
        }
    }
    // The last resort when a test returns early. The blocking wait makes sure that the process is
    // gone before the folder is deleted.
    ~App() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Hits do not overlap: "aa" is counted once in "aaa". `what` must not be empty, or the search
// would never move on.
inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// One character in one "characters:" debug line of an app.
struct Seen {
    // The id is "-" for characters controlled by the server.
    std::string name, id;
    bool mine = false;
    double x = 0, y = 0, z = 0;
    double facing = 0;  // degrees about the vertical
    std::string items;  // the owner's item-list text
    int hp = 0;
    bool dead = false;
};
using Sighting = std::vector<Seen>;

// Gives one Sighting for each characters line, in log order; a line that names nobody gives an
// empty one.
inline std::vector<Sighting> Sightings(const std::string& log) {
    static const std::regex line(R"(characters: ([^\n]*))");
    static const std::regex one(
        R"re("([^"]*)" id (\S+)( mine)? at \((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\) facing (-?[0-9.]+) hp (-?[0-9]+)( dead)?(?: items "([^"]*)")?)re");
    std::vector<Sighting> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        Sighting s;
        const std::string text = (*it)[1].str();
        for (auto c = std::sregex_iterator(text.begin(), text.end(), one); c != std::sregex_iterator(); ++c) {
            const auto& m = *c;
            // The values follow the field order of Seen, not the order of the text, so group 10
            // (items) comes before 8 (hp) and 9 (dead). The optional groups for mine, dead and
            // items give false or an empty string when absent.
            s.push_back({m[1].str(), m[2].str(), m[3].matched, std::stod(m[4].str()), std::stod(m[5].str()),
                         std::stod(m[6].str()), std::stod(m[7].str()), m[10].str(), std::stoi(m[8].str()), m[9].matched});
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Returns the first match, as a pointer into `s` that is valid only as long as `s` is.
inline const Seen* Find(const Sighting& s, const std::string& name) {
    for (const Seen& c : s)
        if (c.name == name) return &c;
    return nullptr;
}

// Where `name` was first and last seen in a log (null when never).
struct Track {
    std::vector<Seen> at;
    const Seen* first() const { return at.empty() ? nullptr : &at.front(); }
    const Seen* last() const { return at.empty() ? nullptr : &at.back(); }
};
// Lines without the name are skipped, so two neighbours in `at` may be several log lines apart.
inline Track TrackOf(const std::string& log, const std::string& name) {
    Track t;
    for (const Sighting& s : Sightings(log))
        if (const Seen* c = Find(s, name)) t.at.push_back(*c);
    return t;
}

inline double Apart(const Seen& a, const Seen& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Units of an item id in an item-list text ("KD3,KD13,|8,1,|...").
inline int Units(const std::string& items, const std::string& id) {
    const auto bar = items.find('|');
    if (bar == std::string::npos) return 0;
    std::vector<std::string> ids, nums;
    // Without a second bar the length becomes huge and substr simply stops at the end of the text.
    // The comma after the last entry adds no empty one.
    std::stringstream a(items.substr(0, bar)), b(items.substr(bar + 1, items.find('|', bar + 1) - bar - 1));
    for (std::string x; std::getline(a, x, ',');) ids.push_back(x);
    for (std::string x; std::getline(b, x, ',');) nums.push_back(x);
    int n = 0;
    // Adds up all entries with the id: for KD3, "KD3,KD3,|8,2," gives 10. If the lists differ in
    // length, the surplus is ignored.
    for (size_t i = 0; i < ids.size() && i < nums.size(); ++i)
        if (ids[i] == id) n += std::stoi(nums[i]);
    return n;
}

// A server hosting a level on a free loopback port, and headless clients joining it with input
// scripts, each with its own store and log in the test's folder.
struct LevelOnLoopback : ::testing::Test {
    TempDir dir;
    App server;
    std::string port;
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");
    const std::string clientExe = Bin("apps/vantor/vantor");

    // The level name goes into the pattern as it is, so it must not contain regex characters. Play
    // depends on the port found here.
    void Host(const std::string& level) {
        if (!Exists(clientExe)) GTEST_SKIP() << "no headless client app at " << clientExe;
        ASSERT_TRUE(server.Start(serverExe,
                                 {"--level", level, "--mode", "lan", "--address", "127.0.0.1", "--port", "0", "--prefs",
                                  dir.path + "/server.db", "--frames", "9000", "--log-level", "debug"},
                                 dir.path + "/server.log"));
        port = server.WaitFor(std::regex("hosting " + level + R"( \(lan\) on port (\d+))"), 30);
        ASSERT_FALSE(port.empty()) << server.Output();
    }
    // Runs before the members are destroyed, so the server gets a SIGTERM and time to close
    // instead of the destructor's SIGKILL.
    void TearDown() override { server.Stop(); }

    std::string Script(const std::string& name, const std::string& text) {
        std::string path = dir.path + "/" + name + ".input";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before a client reads it.
        std::ofstream(path) << text;
        return path;
    }
    // `extra`: more flags for the client (a preset, say; its own --frames replaces the default).
    void Play(App& client, const std::string& character, const std::string& script, const std::string& logName,
              std::vector<std::string> extra = {}) {
        // The store is named after the character, so clients in one test need different names; the
        // log has a name of its own.
        std::vector<std::string> args = {"--headless", "--connect", "127.0.0.1:" + port, "--character", character,
                                         "--prefs", dir.path + "/" + character + ".db", "--input-script", script,
                                         "--log-level", "debug"};
        if (std::find(extra.begin(), extra.end(), "--frames") == extra.end())
            args.insert(args.end(), {"--frames", "7200"});  // 120 s at the scripted 1/60 s a frame
        args.insert(args.end(), extra.begin(), extra.end());
        // Returns as soon as the process is started; whether the client joined is for the test to
        // find out.
        ASSERT_TRUE(client.Start(clientExe, args, dir.path + "/" + logName + ".log"));
    }
};

}  // namespace e2e
