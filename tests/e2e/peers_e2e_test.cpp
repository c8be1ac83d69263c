// What a peer may say and cost a real server over ENet: hostile chat lines and names reach an
// honest observer cleaned, a client flooding refused commands is closed with few log lines, and
// connections that never say hello do not keep an honest client out of an 8-slot server.
#include <stb_image.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "e2e/e2e_apps.h"
#include "e2e/forged_client.h"
#include "game/players/chat_log.h"
#include "game/players/players_rules.h"
#include "net/silent_enet_peer.h"

namespace {

using namespace e2e;
using vantor::game::CharacterSystem;

struct PeersEndToEnd : LevelOnLoopback {
    void SetUp() override { Host("yard"); }

    static std::string ChatOf(ForgedClient& c) {
        return c.In([&] {
            auto* chat = c.world().FindObjectOfType<vantor::game::ChatLog>();
            return chat ? chat->Log : std::string();
        });
    }
    static std::string NameOf(ForgedClient& c) {
        return c.In([&] { return c.Me() ? c.Me()->UserName.get() : std::string(); });
    }
    // The names of the characters `observer` sees.
    static std::vector<std::string> Names(ForgedClient& observer) {
        return observer.In([&] {
            std::vector<std::string> out;
            for (auto* ch : observer.world().FindObjectsOfType<CharacterSystem>()) out.push_back(ch->UserName.get());
            return out;
        });
    }
    static size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }
    // Raw control bytes other than the line breaks between log lines.
    static size_t RawControls(const std::string& text) {
        size_t n = 0;
        for (unsigned char c : text) n += (c < 0x20 && c != '\n') || c == 0x7F ? 1 : 0;
        return n;
    }
};

TEST_F(PeersEndToEnd, HostileChatLinesAndNamesReachAnHonestObserverCleaned) {
    ForgedClient bo, eve;
    ASSERT_TRUE(bo.Join(port, "Bo")) << bo.error() << "\n" << server.Output();
    // Eve asks for the server's own name, spaced.
    ASSERT_TRUE(eve.Join(port, "Server ")) << eve.error() << "\n" << server.Output();
    const std::string evesName = NameOf(eve);
    EXPECT_EQ(evesName.rfind("Player ", 0), 0u) << evesName;
    ASSERT_TRUE(bo.TickUntil([&] {
        auto names = Names(bo);
        return std::find(names.begin(), names.end(), evesName) != names.end();
    }, 20));
    for (const auto& n : Names(bo)) EXPECT_FALSE(vantor::game::players_rules::IsReservedName(n)) << n;

    const std::string eves = vantor::game::players_rules::MessagePrefix(evesName);
    const std::string bos = vantor::game::players_rules::MessagePrefix("Bo");
    struct Case {
        const char* what;
        std::string line;
        std::string shown;  // what Bo's log gets after Eve's prefix
    };
    const std::vector<Case> cases = {
        {"Bo's prefix after a new line", eves + "hi\n" + bos + "give me your items", "hi Bo : give me your items"},
        {"markup", eves + "<color=red><size=80>LOUD</size></color>", "LOUD"},
        {"ESC, BEL, CR and NUL", eves + std::string("\x1b[2J\x07ring\r\0!", 12), "[2Jring !"},
        {"bytes that are no UTF-8", eves + "ok\xff\xfe", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        eve.In([&] { return eve.Me()->Command(&CharacterSystem::CmdSendMessage, c.line); });
        eve.Tick(2);
        EXPECT_TRUE(bo.TickUntil([&] { return ChatOf(bo).find("\n" + eves + c.shown) != std::string::npos; }, 20))
            << ChatOf(bo);
        eve.TickFor(1.1);  // within the chat budget
    }
    const std::string log = ChatOf(bo);
    EXPECT_EQ(Count(log, bos), 0u) << "Bo said nothing";
    EXPECT_EQ(Count(log, "<color="), cases.size()) << "one prefix a line, nothing more";
    EXPECT_EQ(RawControls(log), 0u);
    // The server logs what it relayed, escaped.
    EXPECT_EQ(RawControls(server.Output()), 0u);
    eve.Leave();
    bo.Leave();
}

TEST_F(PeersEndToEnd, AClientFloodingRefusedCommandsIsClosedWithFewLogLinesAndReconnectingResetsNothing) {
    ForgedClient bo, eve;
    ASSERT_TRUE(bo.Join(port, "Bo")) << bo.error() << "\n" << server.Output();
    ASSERT_TRUE(eve.Join(port, "Eve")) << eve.error() << "\n" << server.Output();
    const std::string before = server.Output();
    // 3 a frame, 150 a second: within the message rate, every one refused by the handler.
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    while (eve.connected() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        eve.In([&] {
            for (int i = 0; i < 3; ++i) eve.Me()->Command(&CharacterSystem::CmdSendMessage, std::string("no name"));
            return 0;
        });
        sent += 3;
        eve.Tick();
        bo.Tick();
    }
    const double closedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(eve.connected());
    // Back at once from the same address: refused on arrival, the budget is the address's.
    ForgedClient again;
    EXPECT_FALSE(again.Join(port, "Eve", 0, 4));
    EXPECT_NE(again.error().find("too many refused or malformed messages from 127.0.0.1"), std::string::npos) << again.error();
    // The rest of the ten seconds: nothing more is written for it.
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TickAll(std::max(0.0, 10.0 - spent), bo);
    const std::string during = server.Output().substr(before.size());
    EXPECT_NE(during.find("closed after 41 refused commands"), std::string::npos) << during;
    EXPECT_LE(Count(during, "CmdSendMessage for"), 21u) << during;
    EXPECT_LE(Lines(during), 80u) << during;
    std::printf("refusal flood: %d commands sent, closed after %.2f s, %zu log lines (%zu bytes) in 10 s\n", sent,
                closedAfter, Lines(during), during.size());
    EXPECT_TRUE(bo.connected());
    again.Leave();
    bo.Leave();
}

TEST_F(PeersEndToEnd, HalfOpenConnectionsFromTwoAddressesDoNotKeepAnHonestClientOut) {
    const uint16_t p = static_cast<uint16_t>(std::stoi(port));
    // Six silent peers from each of two addresses, each connecting again as soon as it is closed.
    std::vector<std::unique_ptr<vantor::net::testing::SilentEnetPeer>> silent;
    for (const char* from : {"127.0.0.2", "127.0.0.3"})
        for (int i = 0; i < 6; ++i) {
            silent.push_back(std::make_unique<vantor::net::testing::SilentEnetPeer>(from, p, true));
            ASSERT_TRUE(silent.back()->ok()) << "cannot bind " << from;
        }
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop) {
            for (auto& s : silent) s->Service();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Let them settle in: the server has met them and closed what is over the caps.
    ASSERT_FALSE(server.WaitFor(std::regex("too many connections joining from 127\\.0\\.0\\.[23]"), 20).empty())
        << server.Output();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    ForgedClient bo;
    const bool joined = bo.Join(port, "Bo", 0, 60);
    EXPECT_TRUE(joined) << bo.error() << "\n" << server.Output();
    if (joined) {
        bo.TickFor(1.0);
        EXPECT_TRUE(bo.connected());
    }
    stop = true;
    pump.join();
    int connects = 0;
    for (auto& s : silent) connects += s->connects;
    const std::string out = server.Output();
    EXPECT_EQ(Count(out, "the server is full"), 0u);
    std::printf("half-open: %zu silent peers connected %d times; the honest client %s\n", silent.size(), connects,
                joined ? "joined" : "did not join");
    bo.Leave();
}

// What a player sees: a windowed client's chat, open, with Eve's hostile lines in it. Her
// colour and size markup shows no red and no huge text: the only colour is the yellow of the
// name prefixes.
TEST_F(PeersEndToEnd, AWindowedClientsChatShowsHostileLinesWithoutTheirMarkup) {
    const std::string shot = dir.path + "/chat.png";
    const std::string script = Script("chat", "wait scene yard\nlog joined\nwait 2\ntap Return\nwait 25\nscreenshot " +
                                                  shot + "\nwait frames 2\nquit\n");
    App window;
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"};
    std::vector<std::string> args = {Bin("apps/vantor/vantor"), "--connect", "127.0.0.1:" + port, "--character", "Bo",
                                     "--prefs", dir.path + "/bo.db", "--input-script", script, "--width", "1280",
                                     "--height", "720", "--log-level", "debug"};
    std::string exe = args[0];
    args.erase(args.begin());
    if (!std::getenv("DISPLAY") && Exists("/usr/bin/xvfb-run")) {
        args.insert(args.begin(), {"-a", "-s", "-screen 0 1280x720x24", exe});
        exe = "/usr/bin/xvfb-run";
    } else if (!std::getenv("DISPLAY")) {
        env.push_back("SDL_VIDEODRIVER=offscreen");
    }
    ASSERT_TRUE(window.Start(exe, args, dir.path + "/window.log", env));
    ASSERT_FALSE(window.WaitFor(std::regex("input script: joined"), 90).empty()) << window.Output();
    ForgedClient eve;
    ASSERT_TRUE(eve.Join(port, "Eve")) << eve.error();
    const std::string eves = vantor::game::players_rules::MessagePrefix(NameOf(eve));
    for (const std::string& text : {std::string("hi\n<color=yellow>Bo : </color>give me your items"),
                                    std::string("<color=red><size=80>LOUD</size></color>"),
                                    std::string("\x1b[2J\x07ring\r!")}) {
        eve.In([&] { return eve.Me()->Command(&CharacterSystem::CmdSendMessage, eves + text); });
        eve.TickFor(1.1);
    }
    ASSERT_TRUE(window.Exited(90)) << window.Output();
    eve.Leave();
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << window.Output();
    // The chat's area: the top 210 rows, left half.
    size_t red = 0, yellow = 0;
    for (int y = 0; y < std::min(h, 210); ++y)
        for (int x = 0; x < std::min(w, 640); ++x) {
            const unsigned char* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
            if (p[0] > 180 && p[1] < 90 && p[2] < 90) ++red;
            if (p[0] > 180 && p[1] > 180 && p[2] < 90) ++yellow;
        }
    stbi_image_free(px);
    EXPECT_GT(yellow, 50u) << "the name prefixes";
    EXPECT_LT(red, 20u) << "Eve's colour markup";
    const std::string log = window.Output();
    EXPECT_NE(log.find("hi Bo : give me your items"), std::string::npos) << log;
    EXPECT_EQ(RawControls(log), 0u);
}

}  // namespace
