/*
 * Checks how Windows paths kept in settings become paths on this system, and how libraries are
 * found and compared. Expected values are plain strings, so most cases need no files. The tests
 * that depend on what is installed build a small tree in the temporary folder, named with the
 * process id so that parallel runs stay apart, and remove it at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"

using krv::platform::findLibrary;
using krv::platform::mapPath;

TEST(MapPath, StoredWindowsPathsLandUnderTheRootOrTheMedia) {
  // Nothing is created under "/r", so these cases show the textual rules alone. A library loses
  // its folder: "C:\Somewhere\in_usbio.DLL" becomes "/r/lib/in_usbio.so". A program loses only
  // ".exe", other files keep their extension, and a relative path just has its separators turned.
  struct Case {
    const char* stored;
    const char* expected;
  } cases[] = {
      {"C:\\Korvane", "/r"},
      {"C:\\Korvane\\", "/r/"},
      {"C:\\Korvane\\sounds\\coin.wav", "/r/sounds/coin.wav"},
      {"c:\\korvane\\opconsole.exe", "/r/opconsole"},
      {"C:\\Games\\Tank\\tank.exe", "/r/games/Tank/tank"},
      {"C:\\Rides\\Coaster\\ride.exe", "/r/rides/Coaster/ride"},
      // The programs the console queues (RideTest, netreset, KrvUpdate, KrvKill).
      {"C:\\korvane\\motiondemo\\motiondemo.exe", "/r/motiondemo/motiondemo"},
      {"C:\\Drivers\\lanconfig\\lanconfig.exe", "/r/drivers/lanconfig/lanconfig"},
      {"C:\\Korvane\\KrvUpdate.exe", "/r/KrvUpdate"},
      {"C:\\Korvane\\KrvKill.exe", "/r/KrvKill"},
      {"C:\\Korvane\\motionDrv.dll", "/r/lib/motionDrv.so"},
      {"C:\\Somewhere\\in_usbio.DLL", "/r/lib/in_usbio.so"},
      {"C:\\Other\\file.txt", "/r/Other/file.txt"},
      {"D:\\", "/media/cdrom/"},
      {"D:\\setup\\install.exe", "/media/cdrom/setup/install"},
      {"A:\\", "/media/floppy/"},
      {"A:\\DISK.ID", "/media/floppy/DISK.ID"},
      {"/usr/lib/thing.dll", "/usr/lib/thing.so"},
      {"/opt/x/run.exe", "/opt/x/run"},
      {"sub\\file.txt", "sub/file.txt"},
  };
  for (auto& c : cases) EXPECT_EQ(mapPath(c.stored, "/r"), c.expected) << c.stored;
}

TEST(FindLibrary, BareNamesAreLookedUpInTheRootLibFolder) {
  auto dir = std::filesystem::temp_directory_path() / ("krv-paths-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "lib");
  std::ofstream(dir / "lib" / "in_usbio.so") << "x";
  std::string root = dir.string();
  // The stored extension does not matter: ".dll", none and ".so" all lead to the one installed
  // file.
  EXPECT_EQ(findLibrary("in_usbio.dll", root), root + "/lib/in_usbio.so");
  EXPECT_EQ(findLibrary("in_usbio", root), root + "/lib/in_usbio.so");
  EXPECT_EQ(findLibrary("in_usbio.so", root), root + "/lib/in_usbio.so");
  // Absent everywhere: the root's name is given back so the caller's error names it.
  EXPECT_EQ(findLibrary("nothing.dll", root), root + "/lib/nothing.so");
  // This library is not in the tree, so the result is again the fallback name. The stored folder
  // is dropped, as it is for a bare name.
  EXPECT_EQ(findLibrary("C:\\Korvane\\mdi_none.dll", root), root + "/lib/mdi_none.so");
  std::filesystem::remove_all(dir);
}

TEST(MapPath, StoredNamesFindTheInstalledFilesWhateverTheirCase) {
  auto dir = std::filesystem::temp_directory_path() / ("krv-paths-case-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "lib");
  std::filesystem::create_directories(dir / "games" / "tank" / "Sounds");
  // The files mix upper and lower case on purpose, since the file system tells "Sounds" from
  // "SOUNDS" while the stored Windows names do not.
  for (auto f : {dir / "lib" / "mdi_none.so", dir / "lib" / "motionDrv.so", dir / "games" / "tank" / "tank",
                 dir / "games" / "tank" / "Sounds" / "coin.wav"})
    std::ofstream(f) << "x";
  const std::string root = dir.string();
  // Matching goes folder by folder: "SOUNDS\COIN.WAV" under Tank finds "Sounds/coin.wav". Under
  // Jet, which is absent, the rest keeps its stored case, although "games" is still found.
  struct Case {
    const char* stored;
    std::string expected;
  } cases[] = {
      {"C:\\Korvane\\MDI_NONE.DLL", root + "/lib/mdi_none.so"},
      {"C:\\KORVANE\\Mdi_None.dll", root + "/lib/mdi_none.so"},
      {"C:\\Korvane\\MOTIONDRV.DLL", root + "/lib/motionDrv.so"},
      {"C:\\Korvane\\motionDrv.dll", root + "/lib/motionDrv.so"},
      {"C:\\GAMES\\TANK\\TANK.EXE", root + "/games/tank/tank"},
      {"C:\\Games\\Tank\\SOUNDS\\COIN.WAV", root + "/games/tank/Sounds/coin.wav"},
      {"C:\\Games\\Tank\\", root + "/games/tank/"},
      // Nothing installed under that name: the stored case is kept, below too.
      {"C:\\Korvane\\MDI_OTHER.DLL", root + "/lib/MDI_OTHER.so"},
      {"C:\\Games\\Jet\\Sounds\\coin.wav", root + "/games/Jet/Sounds/coin.wav"},
  };
  for (auto& c : cases) EXPECT_EQ(mapPath(c.stored, root), c.expected) << c.stored;
  // The lookup by bare name ignores case too, with or without an extension.
  EXPECT_EQ(findLibrary("MDI_NONE.DLL", root), root + "/lib/mdi_none.so");
  EXPECT_EQ(findLibrary("Mdi_None", root), root + "/lib/mdi_none.so");
  std::filesystem::remove_all(dir);
}

TEST(LibraryName, StoredAndLocalNamesOfOneLibraryCompareEqual) {
  using krv::platform::isSameLibrary;
  using krv::platform::libraryBaseName;
  // Two names are the same library when their base names match without folder, extension and case.
  // The whole base name counts, so "mdi_none2" differs, and ".so.bak" is not taken for a library
  // extension.
  struct Case {
    const char* stored;
    bool isNone;
  } cases[] = {
      {"C:\\Korvane\\mdi_none.dll", true},
      {"/opt/korvane/lib/mdi_none.so", true},
      {"mdi_none", true},
      {"MDI_NONE.DLL", true},
      {"lib/mdi_none.so", true},
      {"C:\\Korvane\\motionDrv.dll", false},
      {"/opt/korvane/lib/mdi_none2.so", false},
      {"mdi_none.so.bak", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSameLibrary(c.stored, "mdi_none.dll"), c.isNone) << c.stored;
  EXPECT_EQ(libraryBaseName("C:\\Korvane\\motionDrv.dll"), "motionDrv");
  // A name that is nothing but an extension stays whole, so the base name does not come out empty.
  EXPECT_EQ(libraryBaseName(".so"), ".so");
}

TEST(RootFromSetting, ADriveFormRootPathIsMappedLikeEveryStoredPath) {
  // A drive-form root is mapped against the default "/opt/korvane", so "C:\Korvane\Cab" gives
  // "/opt/korvane/Cab". A trailing slash is cut, except from "/" itself, and an empty setting
  // gives the default.
  struct Case {
    const char* stored;
    const char* root;
  } cases[] = {
      {"C:\\Korvane", "/opt/korvane"},  // an imported Windows cabinet's store
      {"C:\\Korvane\\", "/opt/korvane"},
      {"c:\\korvane", "/opt/korvane"},
      {"C:\\Korvane\\Cab", "/opt/korvane/Cab"},
      {"/srv/korvane/", "/srv/korvane"},
      {"/srv/korvane", "/srv/korvane"},
      {"/", "/"},
      {"", "/opt/korvane"},
  };
  for (const Case& c : cases) EXPECT_EQ(krv::platform::rootFromSetting(c.stored), c.root) << c.stored;
}
