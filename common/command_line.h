// The command line every program of the system keeps: --help and --version answer on
// standard output with status 0, and an argument a program does not know is named on
// standard error with the usage line, status 2, before the program does anything.
// Programs with options parse them with CLI11 through parseCommandLine.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace krv {

inline constexpr int kExitUsage = 2;
inline constexpr const char* kKorvaneVersion = KRV_VERSION;

// "<program> (Korvane) <version>", the first line of every --version answer.
inline std::string versionText(const std::string& program) { return program + " (Korvane) " + kKorvaneVersion; }

// The "usage: ..." line of a CLI11 help text (the whole text when it has none).
inline std::string usageLine(const std::string& help) {
  size_t at = help.find("usage: ");
  if (at == std::string::npos) return help;
  size_t end = help.find('\n', at);
  return help.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// Adds --version to the app (call before parseCommandLine).
inline void addVersionFlag(CLI::App& app) { app.set_version_flag("--version", versionText(app.get_name())); }

// Parses argv with the rules above. Returns -1 when the program goes on, else the status
// main returns. `usage` replaces CLI11's usage line in the error message when given.
inline int parseCommandLine(CLI::App& app, int argc, char** argv, const std::string& usage = {}) {
  app.get_formatter()->label("Usage", "usage");  // "usage: NAME ...", as the hand-written texts say
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    std::string shown = usage.empty() ? usageLine(app.help()) : usage;
    std::fprintf(stderr, "%s: %s\n%s%s(try '%s --help')\n", app.get_name().c_str(), e.what(), shown.c_str(),
                 !shown.empty() && shown.back() != '\n' ? "\n" : "", app.get_name().c_str());
    return kExitUsage;
  }
  return -1;
}

}  // namespace krv
