// A fixture whose suite shares one service: started before its first test, stopped after its last.
#pragma once

#include "service_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tq::testing {

// `Suite` is the deriving fixture, so that every suite has a service of its own.
template <typename Suite>
class SharedServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new ServiceProcess(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static int port() { return service_->port(); }
  static std::filesystem::path runs() { return service_->runs_dir(); }
  static std::filesystem::path data() { return service_->data_dir(); }
  // Removes every run, so that a test starts from an empty runs directory.
  static void clear_runs() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runs())) std::filesystem::remove_all(entry.path(), ec);
  }

  static ServiceProcess* service_;
};

template <typename Suite>
ServiceProcess* SharedServiceSuite<Suite>::service_ = nullptr;

}  // namespace tq::testing
