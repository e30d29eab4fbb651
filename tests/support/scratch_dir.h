// A fresh scratch folder per test (tests run as separate processes at the same time), removed
// again when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TScratchDir {
 public:
  TScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    static int serial = 0;
    fPath = std::string(RL_TEST_TMP) + "/" + name + "." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    std::filesystem::remove_all(fPath);
    std::filesystem::create_directories(fPath);
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(fPath, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(fPath, ec);
  }
  // The folder with a trailing "/".
  std::string Folder() const { return fPath + "/"; }
  std::string operator/(const std::string& name) const { return fPath + "/" + name; }

 private:
  std::string fPath;
};

inline void WriteTextFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
