// Where the cabinet's files live. Stored settings and records use the original
// cabinet's drive-letter paths; this one mapping turns them into paths on this machine.
#pragma once

#include <string>
#include <string_view>

namespace krv::platform {

// The default install root when the RootPath setting is absent.
inline constexpr const char* kDefaultRootPath = "/opt/korvane";

// Maps a stored path to a local one, given the install root:
//   C:\Korvane\...         -> <root>/...
//   C:\Games\<key>\...     -> <root>/games/<key>/...
//   C:\Rides\<key>\...     -> <root>/rides/<key>/...
//   C:\Drivers\...         -> <root>/drivers/...
//   any other C:\...       -> <root>/...
//   D:\...                 -> /media/cdrom/...
//   A:\...                 -> /media/floppy/...
//   other drive letters    -> /media/<letter>/...
// Programs lose ".exe"; a library "X.dll" given with a drive path becomes <root>/lib/X.so,
// one given as a local path keeps its folder and becomes X.so. Local paths (starting
// with '/') are otherwise kept; backslashes of relative paths become slashes.
// The part of a drive path below the root or media folder names Windows files, whose
// names have no case: each of its parts that does not exist as written takes the name
// of the installed file or folder that matches it without regard to case
// ("C:\Korvane\MDI_NONE.DLL" -> <root>/lib/mdi_none.so when that is installed).
std::string mapPath(std::string_view storedPath, std::string_view root);

// The install root a RootPath setting names: a local folder as it is, a drive path
// ("C:\\Korvane", as an imported store holds it) mapped like every stored path (onto the
// default root), no trailing separator; an empty setting is the default root.
std::string rootFromSetting(std::string_view storedRootPath);

// Finds a plug-in library: a path with a folder is mapped and used as it is; a bare
// name ("in_usbio", "in_usbio.dll", "in_usbio.so", also in another case) is looked up in
// <root>/lib, then beside the running program. Returns the mapped path even when no
// file exists.
std::string findLibrary(std::string_view name, std::string_view root);

// The name a library is known by: its file name without folders and without a ".dll"
// or ".so" ending, so "C:\\Korvane\\mdi_none.dll", "/opt/korvane/lib/mdi_none.so" and
// "mdi_none" all give "mdi_none". Stored settings name libraries either way.
std::string libraryBaseName(std::string_view name);

// True when two library names name the same library (base names equal without case).
bool isSameLibrary(std::string_view a, std::string_view b);

// Folder of the running program ("/opt/korvane/bin"), empty when unknown.
std::string programDirectory();

}  // namespace krv::platform
