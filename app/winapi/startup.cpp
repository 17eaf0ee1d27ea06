// The process start-up: hands WinMain its arguments and exits with its result.
#include <windows.h>

#include "layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace winapi {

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

// Writes the layer's figures on one line to the file WINAPI_STATS names, when it names one;
// a file that cannot be written is passed over without a word.
static void WriteFigures() {
  const char *path = std::getenv("WINAPI_STATS");
  if (!path || !*path)
    return;
  if (std::FILE *file = std::fopen(path, "w")) {
    std::fprintf(file, "posted_peak %zu posted_refused %ld frames_presented %ld\n",
                 layer.figures.postedPeak, layer.figures.postedRefused,
                 layer.figures.framesPresented);
    std::fclose(file);
  }
}

} // namespace winapi

using namespace winapi;

int main(int argc, char **argv) {
  if (argc > 0 && argv[0]) {
    const char *slash = std::strrchr(argv[0], '/');
    layer.programName = slash ? slash + 1 : argv[0];
  }
  std::string commandLine = CommandTail(argc, argv);
  int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWDEFAULT);
  WriteFigures();
  return result;
}
