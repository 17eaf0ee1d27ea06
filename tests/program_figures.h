// The figures the program writes at exit to the file WINAPI_STATS names, as the tests read them.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

// The one line of figures: the posted queue's peak and refusals, and the frames presented.
struct ProgramFigures {
  long postedPeak = -1, postedRefused = -1, framesPresented = -1;
};

// The figures of a file, or nothing when it lacks the line or any of them.
inline std::optional<ProgramFigures> ReadProgramFigures(const std::string &path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line))
    return std::nullopt;
  std::istringstream words(line);
  ProgramFigures figures;
  std::string key;
  long value;
  int read = 0;
  while (words >> key >> value) {
    ++read;
    if (key == "posted_peak")
      figures.postedPeak = value;
    else if (key == "posted_refused")
      figures.postedRefused = value;
    else if (key == "frames_presented")
      figures.framesPresented = value;
    else
      --read;
  }
  if (read != 3)
    return std::nullopt;
  return figures;
}

// The frames the program presented; -1 when the file cannot be read.
inline long FramesPresented(const std::string &path) {
  auto figures = ReadProgramFigures(path);
  return figures ? figures->framesPresented : -1;
}
