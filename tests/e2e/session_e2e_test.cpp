// A hosting server and a headless client in two processes over ENet on 127.0.0.1.
#include "e2e/e2e_apps.h"

namespace {

using namespace e2e;

// Runs one server process per test, with its store and logs in a folder of its own. `dir` is
// declared before `server`, so C++ destroys it after the app and the folder outlives the process
// writing into it. Matchmaking has its own fixture, derived from this one.
struct SessionEndToEnd : ::testing::Test {
    TempDir dir;
    App server;
    std::string port;
    std::string serverExe = Bin("apps/vantor-server/vantor-server");
    std::string clientExe = Bin("apps/vantor/vantor");

    // Starts the server in the given mode and returns once it has logged that it is hosting, so a
    // client started next finds an open port. It returns void because the ASSERT_ macros leave a
    // function without a value.
    void Host(const std::string& mode) {
        ASSERT_TRUE(Exists(serverExe)) << serverExe;
        ASSERT_TRUE(server.Start(serverExe,
                                 {"--level", "greyfield", "--mode", mode, "--address", "127.0.0.1", "--port", "0",
                                  "--max-connections", "4", "--prefs", dir.path + "/server.db", "--frames", "3000",
                                  "--log-level", "debug"},
                                 dir.path + "/server.log"));
        // Port 0 lets the system choose a free port, so the real number has to come from the log:
        // "hosting greyfield (lan) on port 40123" leaves "40123" in `port`, which Join then puts
        // into its address.
        port = server.WaitFor(std::regex(R"(hosting greyfield \([a-z]+\) on port (\d+))"), 20);
        ASSERT_FALSE(port.empty()) << server.Output();
    }
    // Needs Host first, since the address is built from `port`. The frame count is the client's
    // own time limit: at 50 frames a second, 400 frames last 8 s and 1500 last 30 s, both inside
    // the 60 s the tests wait for its exit.
    void Join(App& client, int frames) {
        if (!Exists(clientExe)) GTEST_SKIP() << "no headless client app at " << clientExe;
        ASSERT_TRUE(client.Start(clientExe,
                                 {"--headless", "--connect", "127.0.0.1:" + port, "--prefs", dir.path + "/client.db",
                                  "--frames", std::to_string(frames), "--log-level", "debug"},
                                 dir.path + "/client.log"));
    }
};

TEST_F(SessionEndToEnd, AHeadlessClientJoinsALanHostAndBothHaveOneSessionObject) {
    Host("lan");
    App client;
    Join(client, 400);  // 8 s: room for a loaded machine to connect
    ASSERT_TRUE(client.Exited(60)) << client.Output();
    const std::string c = client.Output();
    EXPECT_EQ(client.status, 0) << c;
    EXPECT_NE(c.find("Connecting to IP : 127.0.0.1"), std::string::npos) << c;
    EXPECT_NE(c.find("Scene loaded: greyfield"), std::string::npos) << c;
    EXPECT_NE(c.find("Joined the session in scene greyfield"), std::string::npos) << c;
    EXPECT_NE(c.find("Session objects: 1"), std::string::npos) << c;
    // The server moves the agents; a joined client does not spend its join building a mesh.
    EXPECT_EQ(c.find("navigation mesh of"), std::string::npos) << c;
    // The joiner ends by its frame limit, but the server would run on to its own 3000, so it is
    // stopped here. Its exit status and the count of joins are read only after that.
    server.Stop();
    const std::string s = server.Output();
    EXPECT_EQ(server.status, 0) << s;
    EXPECT_EQ(Count(s, "Server is Initialized!"), 2u) << s;  // the host's own client, then the joiner
    EXPECT_NE(s.find("Session objects: 1"), std::string::npos) << s;
}

// The server still gets --max-connections 4 from Host, so the refusal comes from the solo mode and
// not from that limit. The single "Server is Initialized!" counted at the end is the host's own
// client.
TEST_F(SessionEndToEnd, ASoloServerRefusesAnyoneElse) {
    Host("solo");
    App client;
    Join(client, 1500);
    ASSERT_TRUE(client.Exited(60)) << client.Output();
    const std::string c = client.Output();
    EXPECT_EQ(client.status, 7) << c;  // full
    EXPECT_NE(c.find("the server is full"), std::string::npos) << c;
    EXPECT_EQ(c.find("Joined the session"), std::string::npos) << c;
    server.Stop();
    EXPECT_EQ(Count(server.Output(), "Server is Initialized!"), 1u) << server.Output();
}

TEST(ClientFlags, AMatchmakerThatIsNotHostPortIsRefusedWithAndWithoutAWindow) {
    const std::string exe = Bin("apps/vantor/vantor");
    if (!Exists(exe)) GTEST_SKIP() << "no client app at " << exe;
    TempDir dir;
    // The first set of flags takes the headless path and the empty one the windowed path. No
    // server is started for either, as the bad address has to end the client before it needs one.
    const std::vector<std::string> modes[] = {{"--headless", "--connect", "127.0.0.1:7777"}, {}};
    for (const auto& mode : modes) {
        std::vector<std::string> args = mode;
        for (const char* a : {"--matchmaker", "localhost", "--frames", "1"}) args.push_back(a);
        args.push_back("--prefs");
        args.push_back(dir.path + "/client.db");
        App client;
        ASSERT_TRUE(client.Start(exe, args, dir.path + "/client.log"));
        ASSERT_TRUE(client.Exited(30)) << client.Output();
        const std::string c = client.Output();
        EXPECT_EQ(client.status, 2) << c;
        EXPECT_NE(c.find("--matchmaker wants HOST:PORT, not 'localhost'"), std::string::npos) << c;
    }
}

// Table of command lines, each with a piece of the error it must produce. The text is searched for
// in the whole output, so a case gives only the part that identifies the mistake.
TEST(AppFlags, BadValuesAreRefusedWithAClearErrorAndANonZeroExit) {
    TempDir dir;
    const std::string client = Bin("apps/vantor/vantor"), server = Bin("apps/vantor-server/vantor-server");
    struct Case {
        std::string exe;
        std::vector<std::string> args;
        const char* error;
    };
    const std::string script = dir.path + "/bad.input";
    std::ofstream(script) << "wait 1\npress w\nwalk 3\n";
    const Case cases[] = {
        {server, {"--log-level", "loud"}, "--log-level: loud not in"},
        {client, {"--log-level", "loud"}, "--log-level: loud not in"},
        {client, {"--headless", "--connect", "127.0.0.1:7777", "--log-level", "loud"}, "--log-level: loud not in"},
        {client, {"--headless", "--connect", "127.0.0.1:7777", "--input-script", script}, "bad.input:3: unknown step 'walk'"},
        {client, {"--input-script", script}, "bad.input:3: unknown step 'walk'"},
        {client, {"--headless"}, "give either --connect HOST:PORT or --join-match NAME"},
        {client, {"--connect", "nowhere"}, "--connect wants HOST:PORT, not 'nowhere'"},
        {client, {"--connect", "127.0.0.1:7777", "--join-match", "x"}, "not both"},
        {server, {"--password", "a", "--password-file", script}, "give --password or --password-file, not both"},
    };
    for (const auto& c : cases) {
        // A missing app drops only its own cases; those of the other app still run.
        if (!Exists(c.exe)) continue;
        std::vector<std::string> args = c.args;
        // "--prefs" has to stay last in this list, because its value, the store's path, is pushed
        // right after the loop. The limit of one frame ends an app soon if it wrongly accepts its
        // flags.
        for (const char* a : {"--frames", "1", "--prefs"}) args.push_back(a);
        args.push_back(dir.path + "/store.db");
        App app;
        ASSERT_TRUE(app.Start(c.exe, args, dir.path + "/app.log"));
        ASSERT_TRUE(app.Exited(30)) << app.Output();
        EXPECT_NE(app.status, 0) << c.args[0] << " " << app.Output();
        EXPECT_NE(app.Output().find(c.error), std::string::npos) << app.Output();
    }
}

// Neither app gets --prefs here, unlike in the other tests, because the default place of the store
// is what is being checked.
TEST(AppFlags, TheServerAndTheClientEachKeepTheirOwnStore) {
    TempDir dir;
    const std::string client = Bin("apps/vantor/vantor"), server = Bin("apps/vantor-server/vantor-server");
    if (!Exists(client)) GTEST_SKIP() << "no client app";
    // Both processes get the same data folder, so a shared file name would show up as one app
    // writing into the other's store.
    const std::string data = "XDG_DATA_HOME=" + dir.path + "/data";
    App s, c;
    ASSERT_TRUE(s.Start(server, {"--address", "127.0.0.1", "--port", "0", "--frames", "100"}, dir.path + "/s.log", {data}));
    const std::string port = s.WaitFor(std::regex(R"(on port (\d+), at most)"), 20);
    ASSERT_FALSE(port.empty()) << s.Output();
    EXPECT_TRUE(Exists(dir.path + "/data/vantor/server.db")) << s.Output();
    // Must be checked before the client starts, since the client creates prefs.db itself and the
    // last line of this test expects it.
    EXPECT_FALSE(Exists(dir.path + "/data/vantor/prefs.db")) << "the server wrote into the player's store";
    ASSERT_TRUE(c.Start(client, {"--headless", "--connect", "127.0.0.1:" + port, "--frames", "1"}, dir.path + "/c.log",
                        {data}));
    ASSERT_TRUE(c.Exited(30)) << c.Output();
    ASSERT_TRUE(s.Exited(30)) << s.Output();
    EXPECT_TRUE(Exists(dir.path + "/data/vantor/prefs.db")) << c.Output();
}

TEST_F(SessionEndToEnd, TheWindowedClientJoinsFromItsConnectFlag) {
    Host("lan");
    const std::string script = dir.path + "/join.input";
    // No --frames is given to this client, so the script's "quit" is what ends it. "log joined" is
    // reached only after the scene wait is over, and shows up in the output as "input script:
    // joined".
    std::ofstream(script) << "wait scene greyfield\nlog joined\nwait 1\nquit\n";
    App client;
    // Lets the windowed client run on a machine without sound or screen: SDL's dummy audio driver
    // is always used, its offscreen video driver only when DISPLAY is unset. In a build with
    // AddressSanitizer the leak check is off, as a leak report would turn the expected exit status
    // 0 into a failure.
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"};
    if (!std::getenv("DISPLAY")) env.push_back("SDL_VIDEODRIVER=offscreen");
    ASSERT_TRUE(client.Start(clientExe,
                             {"--connect", "127.0.0.1:" + port, "--input-script", script, "--width", "320", "--height",
                              "200", "--prefs", dir.path + "/client.db", "--log-level", "debug"},
                             dir.path + "/client.log", env));
    ASSERT_TRUE(client.Exited(90)) << client.Output();
    const std::string c = client.Output();
    EXPECT_EQ(client.status, 0) << c;
    EXPECT_NE(c.find("Connecting to IP : 127.0.0.1"), std::string::npos) << c;
    EXPECT_NE(c.find("Joined the session in scene greyfield"), std::string::npos) << c;
    EXPECT_NE(c.find("input script: joined"), std::string::npos) << c;
    server.Stop();
    EXPECT_EQ(Count(server.Output(), "Server is Initialized!"), 2u) << server.Output();
}

// Adds a matchmaking service to the server and client. The order of starting is fixed: the service
// first, as its address goes into the server's flags, then the server, then a client that finds
// the match by name instead of by port.
struct InternetEndToEnd : SessionEndToEnd {
    App matchmaker;
    std::string mmAddress;

    void SetUp() override {
        std::string exe = Bin("apps/vantor-matchmaker/vantor-matchmaker");
        if (!Exists(exe)) GTEST_SKIP() << "no match-making service app at " << exe;
        if (!Exists(clientExe)) GTEST_SKIP() << "no headless client app at " << clientExe;
        ASSERT_TRUE(matchmaker.Start(exe, {"--bind", "127.0.0.1", "--port", "0"}, dir.path + "/mm.log"));
        // This local `port` belongs to the matchmaker and hides the fixture's member, which stays
        // empty in these tests. Join and Host are therefore not used here; JoinMatch takes their
        // place.
        std::string port = matchmaker.WaitFor(std::regex(R"(listening 127\.0\.0\.1 (\d+))"), 20);
        ASSERT_FALSE(port.empty()) << matchmaker.Output();
        mmAddress = "127.0.0.1:" + port;
        const std::string passwordFile = dir.path + "/password";
        // The file ends in a newline, yet a client giving plain "pw" is let in, so the line end
        // must not count as part of the password.
        std::ofstream(passwordFile) << "pw\n";
        ASSERT_TRUE(server.Start(serverExe,
                                 {"--level", "greyfield", "--mode", "online", "--matchmaker", mmAddress, "--match-name",
                                  "Night Watch", "--password-file", passwordFile, "--max-connections", "4", "--prefs",
                                  dir.path + "/server.db", "--frames", "3000", "--log-level", "debug"},
                                 dir.path + "/server.log"));
        // These patterns have no capture group; only whether the line appeared in time matters,
        // and an empty result means it did not.
        ASSERT_FALSE(server.WaitFor(std::regex("Create match succeeded"), 20).empty()) << server.Output();
        // The service admits joiners once the host's own link through the relay is up, which
        // happens on the host's first frames after its level has loaded.
        ASSERT_FALSE(server.WaitFor(std::regex("Server is Initialized!"), 20).empty()) << server.Output();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(server.Output().find("port 0"), std::string::npos) << server.Output();
    }
    // GoogleTest calls this even when SetUp failed or skipped, so Stop may meet an app that never
    // started. The server goes first, while its service is still up; left to the destructors the
    // order would be reversed, as `matchmaker` is a member of the derived class.
    void TearDown() override {
        server.Stop();
        matchmaker.Stop();
    }
    // The password by flag, or (`fromEnvironment`) from the environment as an operator would hide it.
    void JoinMatch(App& client, const std::string& password, int frames, bool fromEnvironment = false) {
        std::vector<std::string> args = {"--headless", "--join-match", "Night Watch", "--matchmaker", mmAddress,
                                         "--prefs", dir.path + "/client.db", "--frames", std::to_string(frames),
                                         "--log-level", "debug"};
        std::vector<std::string> env;
        // Only one of the two ways is used per call, so a successful join with `fromEnvironment`
        // proves that the variable was read.
        if (fromEnvironment) {
            env.push_back("VANTOR_PASSWORD=" + password);
        } else {
            args.push_back("--password");
            args.push_back(password);
        }
        ASSERT_TRUE(client.Start(clientExe, args, dir.path + "/client.log", env));
    }
};

TEST_F(InternetEndToEnd, APrivateMatchIsJoinedWithItsPasswordThroughTheRelay) {
    App client;
    JoinMatch(client, "pw", 400, true);
    ASSERT_TRUE(client.Exited(60)) << client.Output();
    const std::string c = client.Output();
    EXPECT_EQ(client.status, 0) << c;
    // "1/4" is the host alone out of the four given by --max-connections, and the match is private
    // because the server was given a password.
    EXPECT_NE(c.find("Game Night Watch 1/4 (Private)True"), std::string::npos) << c;
    EXPECT_NE(c.find("Need password"), std::string::npos) << c;
    EXPECT_NE(c.find("Connected!"), std::string::npos) << c;
    EXPECT_NE(c.find("Joined the session in scene greyfield"), std::string::npos) << c;
    EXPECT_NE(c.find("Session objects: 1"), std::string::npos) << c;
    // Any "pw" in either log fails the test, so new log messages and file names must not contain
    // these two letters together. The word "password" itself is harmless, as its p and w are not
    // adjacent.
    EXPECT_EQ(c.find("pw"), std::string::npos) << "the password shows in the client's log";
    EXPECT_EQ(server.Output().find("pw"), std::string::npos) << "the password shows in the server's log";
}

TEST_F(InternetEndToEnd, AWrongPasswordIsRefusedByTheService) {
    App client;
    // The large frame limit leaves time for the service to answer, so that the exit status tells
    // of the refusal and not of the client running out of frames.
    JoinMatch(client, "nope", 1500);
    ASSERT_TRUE(client.Exited(60)) << client.Output();
    const std::string c = client.Output();
    EXPECT_EQ(client.status, 6) << c;  // wrong password
    EXPECT_NE(c.find("Connecting success False"), std::string::npos) << c;
    EXPECT_EQ(c.find("Joined the session"), std::string::npos) << c;
}

}  // namespace
