// A player's save under faults: the process killed right after any one file write of the save
// leaves the old save or the new one, never a record that mixes them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/preferences.h"
#include "game/persistence/save_store.h"
#include "game/persistence/save_text.h"

namespace vantor::game {
namespace {

// A character as it is saved in play, with texts long enough that one save spans several pages
// of the file (several frames of the journal, each its own writes).
PlayerSaveData Save(int generation) {
    PlayerSaveData ps;
    ps.UID = "6B3C-1-2";
    ps.PlayerName = "Ann";
    ps.CharacterKey = "6B3C-3-4";
    ps.LevelName = "greyfield";
    const std::string g = std::to_string(generation);
    for (int i = 0; i < 40; ++i) ps.ItemData += "KD" + std::to_string(i) + ",";
    ps.ItemData += "|";
    for (int i = 0; i < 40; ++i) ps.ItemData += g + std::to_string(i) + ",";
    ps.ItemData += "|" + std::string(6000, char('a' + generation));
    ps.EquipData = std::string(5000, char('k' + generation)) + ",";
    ps.FPSItemIndex = generation;
    ps.Position = g + ".5,2," + g;
    ps.Food = 50 + generation;
    ps.Water = 60 + generation;
    ps.Health = 70 + generation;
    return ps;
}

TEST(PlayerSaveFaults, AKillAtEveryWriteOfASaveLeavesTheOldOrTheNewSave) {
    const auto dir = std::filesystem::temp_directory_path() / ("vantor-save-faults-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "prefs.db").string();
    const PlayerSaveData before = Save(1), after = Save(2);
    const std::string key = SaveKey(before.UID, "greyfield", before.CharacterKey, before.PlayerName);
    auto writeOld = [&] {
        SqlitePreferences p(path);
        SaveStore(p).WriteData(before, "greyfield");
    };
    writeOld();
    int killed = 0, olds = 0, news = 0, mixes = 0;
    for (int at = 1; at < 500; ++at) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SqlitePreferences p(path);
            store_faults::Arm(store_faults::Kind::Kill, at);
            SaveStore(p).WriteData(after, "greyfield");
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const bool finished = WIFEXITED(status);
        {
            SqlitePreferences p(path);
            const PlayerSaveData found = SaveStore(p).ReadData(key);
            if (found == before) ++olds;
            else if (found == after) ++news;
            else ++mixes;
            EXPECT_TRUE(found == before || found == after) << "a mix after a kill at write " << at;
            if (finished) {
                EXPECT_EQ(found, after);
            }
        }
        if (finished) break;
        ++killed;
        writeOld();
    }
    EXPECT_GE(killed, 4);
    EXPECT_EQ(mixes, 0);
    std::printf("kill at each of %d write indexes of a save: %d of %d runs leave the old or the new save "
                "(%d old, %d new, %d mixed)\n",
                killed, killed - mixes, killed, olds, news - 1, mixes);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantor::game
