// A test fixture of a real `ifhost serve` of the module on the demo data set of the
// test's backend, acting for company 1, department 1 (no tokens), started and warmed
// up before each case and stopped after it (header only: gtest is the test's).
#ifndef IFHEDGE_TESTS_SUPPORT_SERVED_DEMO_H_
#define IFHEDGE_TESTS_SUPPORT_SERVED_DEMO_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "support/demo_service.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

class ServedDemo : public ::testing::Test {
 protected:
  // `module_config`: the module's if-config.xml (the demo database, and the margin
  // service where the test runs one).
  ServedDemo(std::string ifhost, const DemoData& demo, std::string module_config)
      : ifhost_(std::move(ifhost)), world_(&demo), module_config_(std::move(module_config)) {}

  void SetUp() override {
    work_.Write("if-config.xml", module_config_);
    server_ = StartDemoServer(ifhost_, work_.path(), {{"caller", {{"corporationId", 1}, {"departmentId", 1}}}}, 2);
    WarmUp(port(), world_->requests);
  }
  void TearDown() override {
    if (server_ != nullptr) {
      EXPECT_EQ(server_->Stop(), 0) << server_->HowItEnded();
    }
  }

  int port() const { return server_->port(); }
  const DemoRequest& Request(const std::string& function) const { return world_->Request(function); }

  std::string ifhost_;
  const DemoData* world_;
  std::string module_config_;
  TempDir work_;
  std::unique_ptr<ServeProcess> server_;
};

#endif  // IFHEDGE_TESTS_SUPPORT_SERVED_DEMO_H_
