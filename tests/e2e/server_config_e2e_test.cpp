// vantor-server --config: the shipped example file is read, flags win over it, and a file it
// cannot read is refused with a clear error before anything starts.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_apps.h"

namespace e2e {
namespace {

const std::string kServer = Bin("apps/vantor-server/vantor-server");

// The shipped example with its paths moved into the test's folder.
std::string ExampleConfig(const TempDir& dir) {
    std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/packaging/vantor-server.toml");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    text = std::regex_replace(text, std::regex("/var/lib/vantor/server\\.db"), dir.path + "/server.db");
    text = std::regex_replace(text, std::regex("/run/vantor/console\\.sock"), dir.path + "/console.sock");
    const std::string path = dir.path + "/vantor-server.toml";
    std::ofstream(path) << text;
    return path;
}

TEST(ServerConfig, TheExampleFileIsReadAndFlagsWinOverIt) {
    if (!Exists(kServer)) GTEST_SKIP() << "no server app at " << kServer;
    TempDir dir;
    const std::string config = ExampleConfig(dir);
    ASSERT_FALSE(config.empty());
    App server;
    // The file says greyfield on 7777 with the console on a socket; the flags move level and port.
    ASSERT_TRUE(server.Start(kServer, {"--config", config, "--level", "ashbay", "--port", "0", "--address", "127.0.0.1",
                                       "--frames", "150"},
                             dir.path + "/server.log"));
    const std::string port = server.WaitFor(std::regex(R"(hosting ashbay \(lan\) on port (\d+))"), 60);
    ASSERT_FALSE(port.empty()) << server.Output();
    EXPECT_NE(port, "7777");
    EXPECT_NE(server.Output().find("admin socket on " + dir.path + "/console.sock"), std::string::npos)
        << "the file's own settings hold where no flag is given";
    ASSERT_TRUE(server.Exited(60)) << server.Output();
    EXPECT_EQ(server.status, 0) << server.Output();
}

TEST(ServerConfig, AFileItCannotReadIsRefusedClearly) {
    if (!Exists(kServer)) GTEST_SKIP() << "no server app at " << kServer;
    TempDir dir;
    struct Case {
        const char* name;
        const char* text;  // null: no file at all
        const char* says;
    };
    const Case cases[] = {
        {"missing", nullptr, "vantor-server.toml"},
        {"unknown setting", "levle = \"ashbay\"\n", "levle"},
        {"bad value", "port = 99999\n", "port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path + "/" + std::string(c.name) + "-vantor-server.toml";
        if (c.text) std::ofstream(path) << c.text;
        App server;
        ASSERT_TRUE(server.Start(kServer, {"--config", path, "--frames", "5"}, path + ".log"));
        ASSERT_TRUE(server.Exited(30)) << server.Output();
        EXPECT_NE(server.status, 0) << server.Output();
        EXPECT_NE(server.Output().find(c.says), std::string::npos) << server.Output();
        EXPECT_EQ(server.Output().find("hosting"), std::string::npos) << "nothing started";
    }
}

// A wrong level or scene is said once, with what to give instead, and nothing starts.
TEST(ServerStart, AWrongLevelOrSceneIsSaidOnceWithTheWayOut) {
    if (!Exists(kServer)) GTEST_SKIP() << "no server app at " << kServer;
    TempDir dir;
    struct Case {
        std::vector<std::string> flags;
        const char* says;
        const char* name;  // what must appear in exactly one line
        int status;
    };
    const Case cases[] = {
        {{"--level", "nowhere"}, "no such scene", "nowhere", 2},
        {{"--scene", "ashbay"}, "to host a level give --level ashbay", "has no session manager", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = c.flags;
        for (const char* a : {"--prefs", "", "--no-console", "--frames", "50"}) args.emplace_back(a);
        args[c.flags.size() + 1] = dir.path + "/server.db";
        App server;
        ASSERT_TRUE(server.Start(kServer, args, dir.path + "/start.log"));
        ASSERT_TRUE(server.Exited(30)) << server.Output();
        const std::string out = server.Output();
        EXPECT_EQ(server.status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        size_t lines = 0;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines += line.find(c.name) != std::string::npos;
        EXPECT_EQ(lines, 1u) << out;
        EXPECT_EQ(out.find("hosting"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace e2e
