// A fresh directory of its own for a unit test of the virtual phone: NAME
// followed by six random characters, under GoogleTest's temporary
// directory. Empty when it cannot be made; the test asserts it is not.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vphone {

inline std::filesystem::path make_test_dir(const std::string& name) {
  std::string pattern = testing::TempDir() + "/" + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace vphone
