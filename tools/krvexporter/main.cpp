// krvexporter: the cabinet's audits and health for Prometheus, over HTTP at /metrics.
// It only reads: the settings store, the servers' figures over the bus (a server that
// is not running is reported down, never started), the link's broadcasts. Off unless
// Software\Korvane\Exporter Enabled is set (exporter_settings.h); then it listens on the
// configured address and port until SIGTERM or Ctrl-C.
// Exit codes: 0 ended (or not enabled), 1 cannot listen, 2 bad arguments.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <pthread.h>

#include "platform/debug_out.h"
#include "tools/krvexporter/exporter.h"
#include "tools/krvexporter/exporter_settings.h"
#include "tools/krvexporter/http_endpoint.h"

using namespace krv::exporter;

namespace {

// "ADDRESS:PORT" into its parts; false when it is not of that form.
bool splitListen(const std::string& text, std::string& address, uint16_t& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long p = std::stoul(digits);
  if (p > 65535) return false;
  address = text.substr(0, colon);
  port = uint16_t(p);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Serves the cabinet's audits and health to Prometheus (text format at /metrics).\n"
               "Settings under Software\\Korvane\\Exporter: Enabled (DWORD, 0 = off), Address (default 0.0.0.0),\n"
               "Port (default 9877), Name (the cabinet_name label); the cabinet label is CabinetID.",
               "krvexporter"};
  app.footer("Exit codes: 0 ended (or not enabled), 1 cannot listen, 2 bad arguments.");
  app.set_version_flag("--version", std::string("krvexporter ") + exporterVersion());
  std::string listen, name;
  bool once = false, force = false;
  app.add_option("--listen", listen, "listen on ADDRESS:PORT instead of the settings' Address and Port")
      ->type_name("ADDRESS:PORT");
  app.add_option("--name", name, "the cabinet's name instead of the setting Name");
  app.add_flag("--once", once, "print the page once to standard output and end (needs no Enabled)");
  app.add_flag("--force", force, "serve even when the setting Enabled is 0");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  std::string problem;
  ExporterSettings s = readExporterSettings(&problem);
  if (!problem.empty()) krv::platform::debugOut("krvexporter: %s", problem.c_str());
  if (!name.empty()) s.name = name;
  if (!listen.empty() && !splitListen(listen, s.address, s.port)) {
    std::fprintf(stderr, "krvexporter: --listen \"%s\" is not ADDRESS:PORT\n", listen.c_str());
    return 2;
  }

  if (once) {
    Exporter exporter(s.cabinetId, s.name, false);
    std::fputs(exporter.page().c_str(), stdout);
    return 0;
  }
  if (!s.enabled && !force) {
    krv::platform::debugOut("krvexporter: not enabled (Software\\Korvane\\Exporter Enabled is 0); nothing to serve");
    return 0;
  }

  // The signals are taken by sigwait below; every thread started from here on has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Exporter exporter(s.cabinetId, s.name, true);
  if (const LinkWatch* link = exporter.linkWatch(); link && !link->listening())
    krv::platform::debugOut("krvexporter: link not heard: %s", link->reason().c_str());
  HttpEndpoint endpoint([&exporter] { return exporter.page(); });
  std::string error;
  if (!endpoint.start(s.address, s.port, error)) {
    krv::platform::debugOut("krvexporter: %s", error.c_str());
    return 1;
  }
  krv::platform::debugOut("krvexporter: listening on %s:%u", s.address.c_str(), unsigned(endpoint.port()));
  int signal = 0;
  sigwait(&stopSignals, &signal);
  endpoint.stop();
  krv::platform::debugOut("krvexporter: ended");
  return 0;
}
