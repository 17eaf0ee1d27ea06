// The folders of the running tests' artifacts, named after the tests.
#include <gtest/gtest.h>

#include "artifacts.h"

#include <algorithm>
#include <filesystem>

namespace support {

std::string ArtifactDir() {
  std::string name = "outside-tests";
  if (auto *test = ::testing::UnitTest::GetInstance()->current_test_info())
    name = std::string(test->test_suite_name()) + "." + test->name();
  // Parameterised tests have "/" in their names; keep them one folder deep.
  std::replace(name.begin(), name.end(), '/', '_');
  std::filesystem::path dir = std::filesystem::path(ARTIFACT_ROOT) / name;
  std::filesystem::create_directories(dir);
  return dir.string();
}

} // namespace support
