// The process start-up: hands WinMain its arguments and exits with its result.
#include <windows.h>

#include "layer.h"

#include <cstring>
#include <string>

// The command line after the program name, the way Windows passes it to WinMain.
static std::string CommandTail(int argc, char **argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      tail += ' ';
    bool quote = !*argv[i] || std::strpbrk(argv[i], " \t");
    if (quote)
      tail += '"';
    tail += argv[i];
    if (quote)
      tail += '"';
  }
  return tail;
}

int main(int argc, char **argv) {
  if (argc > 0 && argv[0]) {
    const char *slash = std::strrchr(argv[0], '/');
    layer.programName = slash ? slash + 1 : argv[0];
  }
  std::string commandLine = CommandTail(argc, argv);
  return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
