#pragma once
// An operator console: one table of commands (with their help), fed lines from standard input
// and from a local Unix socket. Every line is untrusted text: bounded, printable, never a shell.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::game {

inline constexpr size_t kConsoleMaxLine = 512;

// Words of a line split on blank space (at most `max`, the rest ignored).
std::vector<std::string> SplitWords(std::string_view line, size_t max = 16);
// The line after its first `n` words, blank space trimmed ("say hello  there" after 1: "hello  there").
std::string TextAfterWords(std::string_view line, size_t n);
// "" when the line may be run, else why not (too long, control characters).
std::string CheckConsoleLine(std::string_view line);

struct ConsoleCommand {
    std::string name;
    std::string usage;  // the arguments, e.g. "ID [REASON]"
    std::string help;
    size_t minArgs = 0;
    std::function<std::string(const std::vector<std::string>& args, std::string_view line)> run;
};

class CommandTable {
public:
    void Add(ConsoleCommand command);
    // Runs one line; the answer never holds an empty line. A blank line answers "".
    std::string Execute(std::string_view line) const;
    std::string Help() const;

private:
    std::vector<ConsoleCommand> commands_;
};

using LineHandler = std::function<std::string(const std::string& line)>;

// Splits a byte stream into bounded lines; an over-long line is reported once and skipped.
class LineSplitter {
public:
    // Calls `line` for each whole line (without its end), `tooLong` once per over-long one.
    void Feed(const char* data, size_t size, const std::function<void(const std::string&)>& line,
              const std::function<void()>& tooLong);

private:
    std::string pending_;
    bool skipping_ = false;
};

// Lines from standard input, read only when poll says they are there (the descriptor is left as it is).
class StdinConsole {
public:
    void Poll(const LineHandler& handle);
    bool open() const { return open_; }

private:
    LineSplitter split_;
    bool open_ = true;
};

// A listening Unix socket only its owner may use (0600). Each answer ends with an empty line.
class AdminSocket {
public:
    AdminSocket() = default;
    ~AdminSocket();
    AdminSocket(const AdminSocket&) = delete;
    AdminSocket& operator=(const AdminSocket&) = delete;

    // Refuses a path that exists and is not a socket, or a socket another process still serves.
    bool Open(const std::string& path, std::string& error);
    void Poll(const LineHandler& handle);
    void Close();
    const std::string& path() const { return path_; }

    static constexpr int kMaxClients = 8;
    static constexpr size_t kMaxPendingOutput = 1 << 20;

private:
    struct Client {
        int fd = -1;
        LineSplitter split;
        std::string out;
        bool closing = false;
    };
    int fd_ = -1;
    std::string path_;
    std::vector<Client> clients_;
};

}  // namespace vantor::game
