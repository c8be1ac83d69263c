/*
 * Starts the match-making service as a child process and learns its port from the first matching
 * line on its standard output, while its standard error goes to a log file that tests can read.
 * The constructor returns once the port is known or the start has failed, so a test checks
 * running() before it uses port(). Stop and Kill both reap the child and clear the stored process
 * id, which lets the destructor call Stop whatever happened before. PumpUntil is separate: it
 * drives clients by hand while a test waits for an answer.
 */
#pragma once
// Runs the real vantor-matchmaker on a free 127.0.0.1 port for a test, and stops it after.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vantor::testing {

// Polls everything given until `done` holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, const std::vector<std::function<void()>>& pollers,
                      int timeoutMs = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        // Pollers run before the check, so a result they produce is seen in the same round.
        for (auto& p : pollers) p();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class ServiceProcess {
public:
    explicit ServiceProcess(std::vector<std::string> extraArgs = {}) {
        std::string exe = std::string(VANTOR_BINARY_DIR) + "/apps/vantor-matchmaker/vantor-matchmaker";
        // The process id separates test programs running side by side, the counter separates
        // services within one of them.
        logPath_ = "/tmp/vantor-mm-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".log";
        std::vector<std::string> args = {exe, "--port", "0", "--bind", "127.0.0.1"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        // These pointers reach into the strings of args, which must stay unchanged until the
        // spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // The parent's write end is closed by now, so a child that dies early gives end of file in
        // ReadPort instead of a ten-second wait.
        out_ = fds[0];
        if (pid_ > 0) ReadPort();
    }

    ~ServiceProcess() {
        Stop();
        if (out_ >= 0) ::close(out_);
        std::remove(logPath_.c_str());
    }

    // Stops with SIGTERM (SIGKILL after 5 s); returns the exit status, -1 if it had to be killed.
    int Stop() {
        // A second call, such as the destructor's, returns the stored status and sends no signal.
        if (pid_ <= 0) return exitCode_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the id may be given to another process, so it must not be signalled
                // again.
                pid_ = -1;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return exitCode_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        exitCode_ = -1;
        return exitCode_;
    }

    // As a crash would: no goodbyes, nothing cleaned up.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Tells that the start succeeded and that neither Stop nor Kill has finished the child since.
    // It does not ask the system.
    bool running() const { return pid_ > 0 && port_ != 0; }
    uint16_t port() const { return port_; }
    std::string log() const {
        std::ifstream f(logPath_);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }

    void ReadPort() {
        std::string line;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            // The short wait lets the loop look at its deadline even when the child prints
            // nothing.
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) return;
            if (c != '\n') {
                line += c;
                continue;
            }
            unsigned port = 0;
            char addr[64];
            if (std::sscanf(line.c_str(), "listening %63s %u", addr, &port) == 2) {
                port_ = static_cast<uint16_t>(port);
                return;
            }
            line.clear();
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    int exitCode_ = -1;
    std::string logPath_;
};

}  // namespace vantor::testing
