# Every third-party library, found once and exposed as a target named vantor::<lib>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(glm CONFIG REQUIRED)
find_package(SQLite3 REQUIRED)

pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
add_library(vantor::enet ALIAS PkgConfig::ENET)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(vantor::sodium ALIAS PkgConfig::SODIUM)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
add_library(vantor::stb ALIAS PkgConfig::STB)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
add_library(vantor::imgui ALIAS PkgConfig::IMGUI)

# Bullet's own config file is broken on Debian; the module works.
find_package(Bullet REQUIRED)
add_library(vantor_bullet INTERFACE)
target_include_directories(vantor_bullet SYSTEM INTERFACE ${BULLET_INCLUDE_DIRS})
target_link_libraries(vantor_bullet INTERFACE ${BULLET_LIBRARIES})
add_library(vantor::bullet ALIAS vantor_bullet)

# Recast/Detour ship no CMake or pkg-config files.
find_path(RECAST_INCLUDE_DIR Recast.h PATH_SUFFIXES recastnavigation REQUIRED)
add_library(vantor_recast INTERFACE)
target_include_directories(vantor_recast SYSTEM INTERFACE ${RECAST_INCLUDE_DIR})
foreach(lib Recast Detour DetourCrowd DetourTileCache)
  find_library(RECAST_${lib}_LIBRARY ${lib} REQUIRED)
  target_link_libraries(vantor_recast INTERFACE ${RECAST_${lib}_LIBRARY})
endforeach()
add_library(vantor::recast ALIAS vantor_recast)

if(VANTOR_CLIENT)
  find_package(SDL2 CONFIG REQUIRED)
  find_package(SDL2_mixer CONFIG REQUIRED)
  pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
  add_library(vantor::epoxy ALIAS PkgConfig::EPOXY)
endif()

find_package(GTest CONFIG)
find_package(benchmark CONFIG)
