// The menu's character and lobby screens in a real window, driven by input scripts: a character
// made on screen is there at the next start, and a private room from the service's list is
// joined after a wrong password.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <fstream>
#include <set>

#include "e2e/e2e_apps.h"

namespace {

using e2e::App;
using e2e::Bin;

// The client in a window: the display at hand, else Xvfb, else SDL's offscreen driver.
bool StartWindowed(App& app, std::vector<std::string> args, const std::string& log) {
    // The dummy audio driver lets the client run on a machine without sound. Leak reports are off
    // because AddressSanitizer ends a leaking process with a non-zero status, and the tests expect
    // status 0.
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"};
    for (const char* a : {"--width", "1280", "--height", "720", "--log-level", "debug"}) args.push_back(a);
    const std::string client = Bin("apps/vantor/vantor");
    if (std::getenv("DISPLAY")) return app.Start(client, args, log, env);
    if (e2e::Exists("/usr/bin/xvfb-run")) {
        // xvfb-run takes its own options first and then the program to run, so the client's path
        // goes in front of the client's arguments. The option -a picks a free display number,
        // which lets several runs share a machine.
        args.insert(args.begin(), {"-a", "-s", "-screen 0 1280x720x24", client});
        return app.Start("/usr/bin/xvfb-run", args, log, env);
    }
    env.push_back("SDL_VIDEODRIVER=offscreen");
    return app.Start(client, args, log, env);
}

// A picture with more than a few flat colours.
size_t Colours(const std::string& png) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
    // A missing or unreadable picture counts as 0 colours, so ExpectPictures fails on it by name
    // instead of crashing.
    if (!px) return 0;
    std::set<int> seen;
    // Here i counts pixels, not bytes: a sample of one pixel in seven is enough to tell a drawn
    // screen from a blank one.
    for (size_t i = 0; i < size_t(w) * size_t(h); i += 7) {
        const unsigned char* p = px + i * 3;
        // Keeps the top 5 bits of each channel and packs them into one 15-bit number, so shades
        // less than 8 steps apart mostly fall together. For example (255, 128, 0) gives 31, 16, 0
        // and the key 31 * 1024 + 16 * 32 = 32256.
        seen.insert((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
    }
    stbi_image_free(px);
    return seen.size();
}

// Each test gets its own folder for scripts, logs, stores and screenshots. Script and
// ExpectPictures must agree on the path of a picture: the folder, the name after "shot ", then
// ".png".
struct LobbyWindow : ::testing::Test {
    e2e::TempDir dir;
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running.
        if (!e2e::Exists(Bin("apps/vantor/vantor"))) GTEST_SKIP() << "no client app";
    }
    // Writes a script whose "shot NAME" lines become screenshots into the test's folder.
    std::string Script(const std::string& name, const std::string& text) {
        std::string out, line;
        std::istringstream in(text);
        while (std::getline(in, line)) {
            // "shot 01_main" becomes "screenshot <folder>/01_main.png" followed by "wait frames
            // 2", so that the next click or quit does not come in the same frame as the
            // screenshot. Other lines pass through unchanged.
            if (line.rfind("shot ", 0) == 0) line = "screenshot " + dir.path + "/" + line.substr(5) + ".png\nwait frames 2";
            out += line + "\n";
        }
        std::string path = dir.path + "/" + name + ".input";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before a client is given its path.
        std::ofstream(path) << out;
        return path;
    }
    void ExpectPictures(std::initializer_list<const char*> names) {
        for (const char* n : names) EXPECT_GT(Colours(dir.path + "/" + n + ".png"), 40u) << n;
    }
};

// Main menu buttons at 1280 x 720: x 184, one row each 56 px from y 206.
constexpr const char* kMakeAda = R"(wait scene mainmenu
wait 1
shot 01_main
click 184 206
wait 0.3
shot 02_characters_empty
click 184 606
wait 0.3
pointer 317 355
wait 0.2
shot 03_presets
click 317 355
wait 0.3
click 320 398
type Ada
wait 0.2
shot 04_name
click 184 606
wait 0.3
shot 05_characters_ada
click 414 292
wait 0.3
click 476 286
wait 0.3
shot 06_levels
click 319 341
wait 0.3
shot 07_enter_world
click 184 606
wait scene ashbay
wait 2
shot 08_ashbay
quit
)";

// Creates nothing: it opens the character list and clicks the same row at 414 292 that the first
// script clicked after making Ada. It needs the store which that run left behind.
constexpr const char* kAgain = R"(wait scene mainmenu
wait 1
click 184 206
wait 0.3
shot 09_characters_again
click 414 292
wait 0.3
shot 10_enter_world_again
quit
)";

TEST_F(LobbyWindow, ACharacterMadeOnScreenIsListedAndChosenAtTheNextStart) {
    // Both runs get this one store, the link through which the second can know Ada.
    const std::string prefs = dir.path + "/prefs.db";
    App first;
    ASSERT_TRUE(StartWindowed(first, {"--prefs", prefs, "--input-script", Script("first", kMakeAda)},
                              dir.path + "/first.log"));
    // The first client must have ended before the second opens the same store; its log is then
    // complete too.
    ASSERT_TRUE(first.Exited(200)) << first.Output();
    std::string said = first.Output();
    EXPECT_EQ(first.status, 0) << said;
    EXPECT_NE(said.find("character list: 1 listed, chosen \"Ada\""), std::string::npos) << said;
    EXPECT_NE(said.find("Single Player Game"), std::string::npos) << said;
    // The connection id before "info" depends on how many networked objects the level has.
    EXPECT_NE(said.find(" info 1 key "), std::string::npos) << "not spawned as a Medic:\n" << said;
    bool spawned = false;
    // One sighting has to match on name, ownership and 120 health together, so another character
    // with that health does not count.
    for (const e2e::Sighting& s : e2e::Sightings(said))
        if (const e2e::Seen* ada = e2e::Find(s, "Ada"); ada && ada->mine && ada->hp == 120) spawned = true;
    EXPECT_TRUE(spawned) << "no Medic named Ada in the level:\n" << said;

    App again;
    ASSERT_TRUE(StartWindowed(again, {"--prefs", prefs, "--input-script", Script("again", kAgain)},
                              dir.path + "/again.log"));
    ASSERT_TRUE(again.Exited(200)) << again.Output();
    said = again.Output();
    EXPECT_EQ(again.status, 0) << said;
    EXPECT_NE(said.find("character list: 1 listed, chosen \"Ada\""), std::string::npos) << said;
    ExpectPictures({"01_main", "02_characters_empty", "03_presets", "04_name", "05_characters_ada", "06_levels",
                    "07_enter_world", "08_ashbay", "09_characters_again", "10_enter_world_again"});
}

// Find game, the room, Play on the character, Enter world, a password, Join.
constexpr const char* kJoin = R"(wait scene mainmenu
wait 1
click 184 430
wait 1
shot 11_rooms
click 319 306
wait 0.3
click 414 292
wait 0.3
click 184 606
wait 1
shot 12_password
click 640 340
type nope
wait 0.2
click 514 420
wait 1.5
shot 13_wrong_password
click 766 418
wait 0.3
click 184 606
wait 0.3
click 184 430
wait 1
click 319 306
wait 0.3
click 414 292
wait 0.3
click 184 606
wait 1
click 640 340
type pw
wait 0.2
click 514 420
wait scene greyfield
wait until spawned
wait 3
shot 14_joined
quit
)";

TEST_F(LobbyWindow, APrivateRoomFromTheListIsJoinedAfterAWrongPassword) {
    // The service, the server and the client are three separate processes, started in that order
    // because each needs the one before it.
    const std::string mmExe = Bin("apps/vantor-matchmaker/vantor-matchmaker");
    const std::string serverExe = Bin("apps/vantor-server/vantor-server");
    if (!e2e::Exists(mmExe) || !e2e::Exists(serverExe)) GTEST_SKIP() << "no service or server app";
    App mm, server, client;
    // Port 0 lets the system choose a free port; the number is then read from the service's log
    // and handed to the server and the client.
    ASSERT_TRUE(mm.Start(mmExe, {"--bind", "127.0.0.1", "--port", "0"}, dir.path + "/mm.log"));
    const std::string port = mm.WaitFor(std::regex(R"(listening 127\.0\.0\.1 (\d+))"), 20);
    ASSERT_FALSE(port.empty()) << mm.Output();
    const std::string service = "127.0.0.1:" + port, passwordFile = dir.path + "/password";
    // The file ends in a line break while the script types a bare "pw", so the join also depends
    // on that break not counting as part of the password.
    std::ofstream(passwordFile) << "pw\n";
    ASSERT_TRUE(server.Start(serverExe,
                             {"--level", "greyfield", "--mode", "online", "--matchmaker", service, "--match-name", "Base",
                              "--password-file", passwordFile, "--prefs", dir.path + "/server.db", "--no-console",
                              "--log-level", "debug"},
                             dir.path + "/server.log"));
    // The client starts after this line appears, since its script waits a fixed second before it
    // clicks the first room.
    ASSERT_FALSE(server.WaitFor(std::regex("Server is Initialized!"), 30).empty()) << server.Output();
    ASSERT_TRUE(StartWindowed(client,
                              {"--prefs", dir.path + "/client.db", "--matchmaker", service, "--character", "Bea",
                               "--preset", "0", "--input-script", Script("join", kJoin)},
                              dir.path + "/client.log"));
    ASSERT_TRUE(client.Exited(200)) << client.Output();
    const std::string said = client.Output();
    server.Stop();
    mm.Stop();
    EXPECT_EQ(client.status, 0) << said;
    const size_t listed = said.find("Game Base 1/8 (Private)True"), refused = said.find("Connecting success False wrong password"),
                 joined = said.find("Connecting success True");
    // These three must stop the test: npos is the largest size_t, so a missing "refused" would
    // still satisfy the first comparison below, and substr(joined) would throw.
    ASSERT_NE(listed, std::string::npos) << said;
    ASSERT_NE(refused, std::string::npos) << said;
    ASSERT_NE(joined, std::string::npos) << said;
    EXPECT_LT(listed, refused);
    EXPECT_LT(refused, joined);
    bool spawned = false;
    // Searches the log from the successful connection on, so nothing seen before it can count as
    // Bea's arrival.
    for (const e2e::Sighting& s : e2e::Sightings(said.substr(joined)))
        if (const e2e::Seen* bea = e2e::Find(s, "Bea"); bea && bea->mine) spawned = true;
    EXPECT_TRUE(spawned) << said;
    // The wrong password is the one checked because its text is distinctive; "pw" is short enough
    // to turn up by chance.
    EXPECT_EQ(said.find("nope"), std::string::npos) << "a typed password shows in the log";
    ExpectPictures({"11_rooms", "12_password", "13_wrong_password", "14_joined"});
}

}  // namespace
