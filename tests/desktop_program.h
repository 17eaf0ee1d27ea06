// The real program on a desktop of the test support, run as the desktop's user runs it, with
// winmsg beside it to reach its window and to wait until it has done what it was asked.
#pragma once

#include "support.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DesktopProgram {
public:
  // Starts the desktop, then the program on it with these variables added to what a client
  // of the desktop has.
  explicit DesktopProgram(const support::VirtualDisplay::Options &options,
                          const std::map<std::string, std::string> &more = {})
      : display_(options) {
    auto environment = display_.clientEnvironment();
    for (const auto &[name, value] : more)
      environment[name] = value;
    program_ = std::make_unique<support::Process>(
        display_.clientCommand({support::BuiltProgram("tamsivora")}), environment);
  }

  support::VirtualDisplay &display() { return display_; }
  support::Process &program() { return *program_; }

  // winmsg as the desktop's user runs it against the program's class; what it printed, and
  // its exit code.
  std::pair<std::string, int> Winmsg(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv{support::BuiltProgram("winmsg"), "--class", "Kelvoran"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    support::Process winmsg(display_.clientCommand(argv), display_.clientEnvironment());
    auto code = winmsg.wait(std::chrono::milliseconds(20000));
    return {winmsg.output(), code ? *code : -1};
  }
  // Waits until the program has done all it was asked: a command it does not know is
  // answered (0) once everything before it is done, and not before its window is there.
  bool Settle() {
    return support::WaitUntil(
        [&] {
          return Winmsg({"WM_COMMAND", "0"}).first == "0\n";
        },
        std::chrono::milliseconds(10000));
  }
  // The exit code once the program ends, or -1.
  int Ended() {
    auto code = program_->wait(std::chrono::milliseconds(20000));
    return code ? *code : -1;
  }

private:
  support::VirtualDisplay display_;
  std::unique_ptr<support::Process> program_;
};
