/*
 * Starts a throwaway redis-server for a test and reads its contents back through redis-cli. The
 * constructor picks a port, spawns the server with persistence turned off and pings it until it
 * answers, so check Available() before constructing and ready() afterwards. Queries run as shell
 * commands whose text output is captured, and the destructor kills the server and its data goes
 * with it.
 */
#pragma once
// A real redis-server on a free 127.0.0.1 port for a test, and redis-cli to look inside it.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawn so that the server inherits the test's environment.
extern char** environ;

namespace vantor::testing {

inline bool HaveProgram(const char* path) {
    struct stat st{};
    return stat(path, &st) == 0;
}

inline int FreeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, which lets the kernel choose a free one. getsockname
    // then reads the choice back, and the socket is closed so that the server can bind that port
    // itself.
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// Output of a command line (tests only: the arguments are the test's own).
inline std::string Capture(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        pclose(f);
    }
    return out;
}

class RedisProcess {
public:
    static constexpr const char* kServer = "/usr/bin/redis-server";
    static constexpr const char* kCli = "/usr/bin/redis-cli";
    static bool Available() { return HaveProgram(kServer) && HaveProgram(kCli); }

    RedisProcess() {
        port_ = FreeTcpPort();
        std::vector<std::string> args = {kServer, "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                          "--save", "", "--appendonly", "no", "--daemonize", "no", "--loglevel", "warning"};
        // The pointers lead into the strings of args, which must stay unchanged until the spawn.
        // The list ends with a null pointer, as exec requires.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        // On failure the pid is set to -1, which skips the ping loop and keeps the destructor from
        // signalling anything.
        if (posix_spawn(&pid_, kServer, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // Up to 200 tries with 25 ms between them give the server at least 5 seconds to come up.
        // If it stays silent, ready_ remains false.
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            if (Cli("PING").find("PONG") != std::string::npos) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~RedisProcess() {
        // The guard matters because kill with -1 would signal every process the user may signal.
        // Waiting afterwards reaps the child.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
    std::string Cli(const std::string& args) const {
        return Capture(std::string(kCli) + " -p " + std::to_string(port_) + " " + args + " 2>&1");
    }
    // Every key with every value in it, as redis-cli prints them.
    std::string Everything() const {
        std::string all;
        std::string keys = Cli("--scan");
        size_t at = 0;
        while (at < keys.size()) {
            size_t end = keys.find('\n', at);
            // A last line without a newline runs to the end of the text, and at then passes
            // keys.size() and ends the loop.
            if (end == std::string::npos) end = keys.size();
            std::string k = keys.substr(at, end - at);
            at = end + 1;
            if (k.empty()) continue;
            // The reply ends in a newline, so the branches below compare its beginning and not the
            // whole string.
            std::string type = Cli("TYPE '" + k + "'");
            all += k + " " + type;
            if (type.find("hash") == 0) all += Cli("HGETALL '" + k + "'");
            else if (type.find("zset") == 0) all += Cli("ZRANGE '" + k + "' 0 -1");
            else if (type.find("string") == 0) all += Cli("GET '" + k + "'");
        }
        return all;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

}  // namespace vantor::testing
