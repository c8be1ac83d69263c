/*
 * Turns bytes from standard input or a local socket into command lines and sends back text
 * answers. LineSplitter cuts the bytes into lines, the handler given to Poll answers them, and
 * CommandTable::Execute checks, splits and dispatches a line. Both Poll methods return without
 * waiting when nothing has come in, so they suit a frame loop; unfinished lines and unsent socket
 * answers stay in the objects until the next call. On the socket an empty line marks the end of an
 * answer, which is why Execute strips empty lines.
 */
#include "game/app/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantor::game {

namespace {

// A carriage return counts as blank, so lines ending in CR LF leave no stray byte on the last
// word.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::vector<std::string> SplitWords(std::string_view line, size_t max) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size() && words.size() < max) {
        while (i < line.size() && Blank(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !Blank(line[i])) ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// Works on the raw line, so the spacing inside the text survives and the word limit of SplitWords
// does not cut it. With n = 2, "kick 3  being  rude" gives "being  rude".
std::string TextAfterWords(std::string_view line, size_t n) {
    size_t i = 0;
    for (size_t w = 0; w < n; ++w) {
        while (i < line.size() && Blank(line[i])) ++i;
        while (i < line.size() && !Blank(line[i])) ++i;
    }
    while (i < line.size() && Blank(line[i])) ++i;
    size_t end = line.size();
    while (end > i && Blank(line[end - 1])) --end;
    return std::string(line.substr(i, end - i));
}

std::string CheckConsoleLine(std::string_view line) {
    if (line.size() > kConsoleMaxLine) return "line longer than " + std::to_string(kConsoleMaxLine) + " bytes";
    for (char c : line) {
        unsigned char u = static_cast<unsigned char>(c);
        // Compared as unsigned, so UTF-8 bytes of 0x80 and up pass. Tab and carriage return pass
        // because SplitWords treats them as blanks.
        if ((u < 0x20 && c != '\t' && c != '\r') || u == 0x7f) return "control characters are not allowed";
    }
    return {};
}

void CommandTable::Add(ConsoleCommand command) { commands_.push_back(std::move(command)); }

std::string CommandTable::Help() const {
    std::string text = "commands:";
    for (const ConsoleCommand& c : commands_)
        text += "\n  " + c.name + (c.usage.empty() ? "" : " " + c.usage) + " - " + c.help;
    text += "\n  help - this list";
    return text;
}

std::string CommandTable::Execute(std::string_view line) const {
    if (std::string bad = CheckConsoleLine(line); !bad.empty()) return "error: " + bad;
    std::vector<std::string> words = SplitWords(line);
    if (words.empty()) return {};
    // Answered ahead of the table, so a command added under the name help would not be reached.
    if (words[0] == "help") return Help();
    for (const ConsoleCommand& c : commands_) {
        if (c.name != words[0]) continue;
        std::vector<std::string> args(words.begin() + 1, words.end());
        // Checked here so that a handler may index its first minArgs arguments without a test of
        // its own.
        if (args.size() < c.minArgs) return "error: usage: " + c.name + " " + c.usage;
        std::string answer = c.run(args, line);
        // An empty line ends an answer on the socket: none may appear inside one.
        std::string out;
        for (size_t i = 0; i < answer.size(); ++i) {
            // Drops a newline at the start or right after another one, so text, two newlines and
            // more text come out with a single newline between them.
            if (answer[i] == '\n' && (out.empty() || out.back() == '\n')) continue;
            out += answer[i];
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out.empty() ? "ok" : out;
    }
    return "error: unknown command '" + words[0].substr(0, 32) + "' (try help)";
}

void LineSplitter::Feed(const char* data, size_t size, const std::function<void(const std::string&)>& line,
                        const std::function<void()>& tooLong) {
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == '\n') {
            if (!skipping_) line(pending_);
            pending_.clear();
            skipping_ = false;
            continue;
        }
        if (skipping_) continue;
        // A line of exactly 512 bytes still fits. One byte more discards it, reports it and skips
        // up to the next newline, so pending_ stays bounded whatever arrives.
        if (pending_.size() >= kConsoleMaxLine) {
            pending_.clear();
            skipping_ = true;
            tooLong();
            continue;
        }
        pending_ += c;
    }
}

void StdinConsole::Poll(const LineHandler& handle) {
    // A server sent to the background of a terminal would be stopped by reading it.
    if (open_ && isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
    while (open_) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // The descriptor may block, so it is read only after a poll with zero timeout. A hang-up
        // counts as readable too, because the read is what finds the end of input.
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
        char buf[1024];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
            open_ = false;  // closed or unusable: the socket remains
            return;
        }
        split_.Feed(
            buf, static_cast<size_t>(n),
            [&](const std::string& l) {
                std::string answer = handle(l);
                if (!answer.empty()) {
                    answer += "\n";
                    [[maybe_unused]] ssize_t w = write(STDOUT_FILENO, answer.data(), answer.size());
                }
            },
            [] {
                static const char msg[] = "error: line too long\n";
                [[maybe_unused]] ssize_t w = write(STDOUT_FILENO, msg, sizeof msg - 1);
            });
    }
}

AdminSocket::~AdminSocket() { Close(); }

bool AdminSocket::Open(const std::string& path, std::string& error) {
    Close();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, which leaves room for the zero byte that ends it; sa
    // starts zeroed.
    if (path.empty() || path.size() >= sizeof sa.sun_path) {
        error = "the admin socket path must have 1 to " + std::to_string(sizeof sa.sun_path - 1) + " bytes";
        return false;
    }
    std::memcpy(sa.sun_path, path.data(), path.size());
    struct stat st{};
    // lstat looks at the path itself, so a symbolic link there is refused rather than followed.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "the admin socket path " + path + " exists and is not a socket";
            return false;
        }
        // A socket left by a server that died is replaced; one that answers belongs to a live one.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        if (probe >= 0) close(probe);
        if (live) {
            error = "the admin socket " + path + " is in use by another process";
            return false;
        }
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("cannot open the admin socket: ") + std::strerror(errno);
        return false;
    }
    mode_t old = umask(0177);  // born 0600: no moment where others may connect
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // The mask belongs to the whole process, so it is put back straight after the bind.
    umask(old);
    if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        error = "cannot serve the admin socket " + path + ": " + std::strerror(errno);
        close(fd);
        // Removes the file just when this bind made it; after a failed bind the path may belong to
        // someone else.
        if (rc == 0) unlink(path.c_str());
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

void AdminSocket::Close() {
    for (Client& c : clients_) close(c.fd);
    clients_.clear();
    // The file is unlinked only while a listening socket is held, so a Close after a failed Open
    // leaves another server's socket alone.
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
    fd_ = -1;
}

void AdminSocket::Poll(const LineHandler& handle) {
    if (fd_ < 0) return;
    for (;;) {
        int cfd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (cfd < 0) break;
        if (static_cast<int>(clients_.size()) >= kMaxClients) {
            static const char msg[] = "error: too many console connections\n\n";
            [[maybe_unused]] ssize_t w = send(cfd, msg, sizeof msg - 1, MSG_NOSIGNAL);
            close(cfd);
            continue;
        }
        clients_.push_back(Client{cfd, {}, {}, false});
    }
    for (size_t i = 0; i < clients_.size(); ++i) {
        Client& c = clients_[i];
        char buf[1024];
        // At most 16 reads of 1024 bytes, 16 KiB a client per call, so one busy sender cannot hold
        // up the frame.
        for (int reads = 0; reads < 16 && !c.closing; ++reads) {
            ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // The client is closed at the end of this call, but answers already queued still
                // get a try at sending below.
                c.closing = true;
                break;
            }
            if (n < 0) break;
            c.split.Feed(
                buf, static_cast<size_t>(n),
                [&](const std::string& l) {
                    std::string answer = handle(l);
                    clients_[i].out += (answer.empty() ? std::string("ok") : answer) + "\n\n";
                },
                [&] { clients_[i].out += "error: line too long\n\n"; });
        }
        Client& d = clients_[i];
        while (!d.out.empty()) {
            ssize_t n = send(d.fd, d.out.data(), d.out.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) d.closing = true;
                break;
            }
            d.out.erase(0, static_cast<size_t>(n));
        }
        if (d.out.size() > kMaxPendingOutput) d.closing = true;  // a reader that never reads
    }
    // Clients are removed after the loop, so the indices used in it and in its callbacks stay
    // valid.
    std::erase_if(clients_, [](Client& c) {
        if (c.closing && c.fd >= 0) close(c.fd);
        return c.closing;
    });
}

}  // namespace vantor::game
