// A child program for the process tests.
//   process_helper exit N          ends with code N
//   process_helper sleep           waits until a signal ends it
//   process_helper args FILE ARG.. writes its arguments to FILE, one per line
//   process_helper pwd FILE        writes its working directory to FILE
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string cmd = argv[1];
  if (cmd == "exit" && argc == 3) return std::atoi(argv[2]);
  if (cmd == "sleep") {
    for (;;) pause();
  }
  if (cmd == "args" && argc >= 3) {
    std::ofstream out(argv[2]);
    for (int i = 3; i < argc; ++i) out << argv[i] << "\n";
    return 0;
  }
  if (cmd == "pwd" && argc == 3) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return 101;
    std::ofstream(argv[2]) << buf;
    return 0;
  }
  return 100;
}
