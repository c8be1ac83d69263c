// prefs_tool write PATH N   : writes keys k0..k(N-1) one by one, printing "wrote i" after each returns,
//                              then waits forever (the test kills it).
// prefs_tool read PATH KEY  : prints the key's string value, or "<absent>".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "engine/preferences.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    try {
        vantor::SqlitePreferences prefs(argv[2]);
        if (std::strcmp(argv[1], "write") == 0) {
            int n = std::stoi(argv[3]);
            for (int i = 0; i < n; ++i) {
                prefs.SetString("k" + std::to_string(i), "value-" + std::to_string(i));
                std::printf("wrote %d\n", i);
                std::fflush(stdout);
            }
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (std::strcmp(argv[1], "read") == 0) {
            std::printf("%s\n", prefs.HasKey(argv[3]) ? prefs.GetString(argv[3]).c_str() : "<absent>");
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
