// A GoogleTest suite whose HEIC files are made on first use, in one
// temporary folder that lives as long as the suite. Tests run one per
// process, so only what a test needs gets encoded.
//
//   class MySuite : public testing::FilesOnDemand<MySuite> {
//    public:
//     static void make(const std::string& name, const std::string& path);
//   };
//
// heic(name) is the path of name + ".heic", made by Suite::make the first
// time it is asked for; dir_ holds whatever else the suite writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/heic_fixtures.h"

namespace brindle::heif::testing {

template <class Suite>
class FilesOnDemand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new TempDir(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string heic(const std::string& name) {
    const std::string path = dir_->file(name + ".heic");
    if (!std::filesystem::exists(path)) Suite::make(name, path);
    return path;
  }

  static inline TempDir* dir_ = nullptr;
};

}  // namespace brindle::heif::testing
