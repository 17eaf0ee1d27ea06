// The process start-up: hands WinMain its arguments and exits with its result.
#include <windows.h>

#include "layer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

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

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they are not, as daemons
// do: a socket opened later never takes one of them, where error lines would reach a peer.
static void OpenStandardDescriptors() {
  for (int wanted = 0; wanted <= 2; ++wanted) {
    if (fcntl(wanted, F_GETFD) != -1 || errno != EBADF)
      continue;
    int fd = open("/dev/null", O_RDWR);
    if (fd >= 0 && fd != wanted) {
      dup2(fd, wanted);
      close(fd);
    }
  }
}

} // namespace winapi

using namespace winapi;

int main(int argc, char **argv) {
  OpenStandardDescriptors();
  CatchEndingSignals();
  if (argc > 0 && argv[0]) {
    const char *slash = std::strrchr(argv[0], '/');
    layer.programName = slash ? slash + 1 : argv[0];
  }
  std::string commandLine = CommandTail(argc, argv);
  int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWDEFAULT);
  WriteFigures();
  return result;
}
