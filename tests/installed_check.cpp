// Runs an installed copy of the program as its user would start it, on a private Xvfb with
// openbox: its window comes up with the grey picture, File > Exit from the keyboard ends it,
// and it exits with code 1. Used on the Debian package in a fresh system and on the Windows
// zip under Wine.
// usage: installed_check [--env NAME=VALUE]... [--timeout SECONDS] -- COMMAND [ARGUMENT...]
#include "projection.h"
#include "support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Says what went wrong, with what the program wrote, and gives the exit code for it.
int Failed(const std::string &what, support::Process *program = nullptr) {
  std::fprintf(stderr, "installed_check: %s\n", what.c_str());
  if (program) {
    if (program->running())
      program->kill();
    std::fprintf(stderr, "its stdout:\n%s\nits stderr:\n%s\n", program->output().c_str(),
                 program->errors().c_str());
  }
  return 1;
}

// How much of a picture is the clear grey of the program's frames.
double GreyShare(const support::Image &image) {
  if (image.pixels.empty())
    return 0;
  return double(support::CountPixels(image, projection::kBackground)) / image.pixels.size();
}

} // namespace

// Starts the display and the program and takes it through its check.
int Check(const std::vector<std::string> &command, std::map<std::string, std::string> environment,
          std::chrono::milliseconds timeout);

int main(int argc, char **argv) {
  std::map<std::string, std::string> environment;
  std::vector<std::string> command;
  auto timeout = std::chrono::milliseconds(60000);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--env" && i + 1 < argc) {
      std::string setting = argv[++i];
      auto equals = setting.find('=');
      if (equals == std::string::npos)
        return Failed("--env needs NAME=VALUE, not " + setting);
      environment[setting.substr(0, equals)] = setting.substr(equals + 1);
    } else if (arg == "--timeout" && i + 1 < argc) {
      timeout = std::chrono::milliseconds(std::atoi(argv[++i]) * 1000);
    } else if (arg == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return Failed("unknown argument " + arg);
    }
  }
  if (command.empty())
    return Failed("usage: installed_check [--env NAME=VALUE]... [--timeout SECONDS] -- COMMAND");
  try {
    return Check(command, environment, timeout);
  } catch (const std::exception &error) {
    return Failed(error.what());
  }
}

int Check(const std::vector<std::string> &command, std::map<std::string, std::string> environment,
          std::chrono::milliseconds timeout) {
  support::VirtualDisplay::Options options;
  options.windowManager = true;
  support::VirtualDisplay display(options);
  Display *x = display.connection();
  environment["DISPLAY"] = display.name();
  support::Process program(command, environment);

  // Found by its caption: Wine names the X window's class after the executable.
  Window window = support::WaitForWindow(x, "", "Tamsivora", timeout);
  if (!window)
    return Failed("no window captioned Tamsivora came up", &program);
  support::Image picture;
  bool grey = support::WaitUntil(
      [&] {
        picture = support::CaptureWindow(x, window);
        return GreyShare(picture) > 0.5;
      },
      20000ms);
  if (!grey)
    return Failed("the window shows no grey picture (" +
                      std::to_string(int(100 * GreyShare(picture))) + " % grey)",
                  &program);
  std::printf("installed_check: the window is up, %dx%d, %d %% grey\n", picture.width,
              picture.height, int(100 * GreyShare(picture)));

  // File > Exit: F10 lights File, Down opens it on Exit, Return picks it.
  support::Rect frame = support::RootGeometry(x, window);
  support::MovePointer(x, frame.x + frame.width / 2, frame.y + frame.height / 2);
  for (const char *key : {"F10", "Down", "Return"})
    support::Key(x, key);
  auto code = program.wait(30000ms);
  if (!code)
    return Failed("File > Exit did not end it", &program);
  if (*code != 1)
    return Failed("it exited with " + std::to_string(*code) + ", not 1", &program);
  std::printf("installed_check: File > Exit ended it with exit code 1\n");
  return 0;
}
