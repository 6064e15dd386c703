// Every test of this program, and every vlm and runner it starts, uses a
// settings database of its own: signature checks make a key container in
// the database, and the tests of other programs that share the tests'
// database must not see one appear.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "test_support.h"

namespace {

class PrivateRegistry : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<vtest::TempDir>();
    setenv("VELLUM_REGISTRY", folder_->File("registry.sqlite").c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<vtest::TempDir> folder_;
};

::testing::Environment* const kPrivateRegistry =
    ::testing::AddGlobalTestEnvironment(new PrivateRegistry);

}  // namespace
