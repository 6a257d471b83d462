// A stored command line as this machine runs it: the program path mapped onto the install
// root (platform::mapPath, the one place stored paths are mapped), drive-path arguments
// mapped the same way. Used by the start-up procedure and the selection front end.
#pragma once

#include <string>
#include <vector>

namespace krv::cabinet {

// The arguments to start; empty when the command line holds no program. A program the
// stored path puts under the install root ("C:\Korvane\KrvKill.exe",
// "C:\korvane\motiondemo\motiondemo.exe") that is not there is taken from beside the
// running program when it is there (a build tree, or programs installed in bin/ only).
std::vector<std::string> programArguments(const std::string& commandLine, const std::string& root);

}  // namespace krv::cabinet
