#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zarv::test {

// Paths of the guard and its stand-ins, and a fresh folder per case so that
// the files one case's processes write never mix with another's.
class CoreGuardFixture : public ::testing::Test {
protected:
  // Generous: these are real processes on a shared machine.
  static constexpr std::chrono::milliseconds kTimeout{20000};

  static std::string guardPath();
  static std::string childPath();
  static std::string launcherPath();
  static std::string testsDirectory();

  std::string freshDirectory();

private:
  int m_directories = 0;
};

} // namespace zarv::test
