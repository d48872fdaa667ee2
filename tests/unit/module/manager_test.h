// The fixture of the tests that call the hedging manager in process on DbEnv's
// database: the database made in SetUp (a broken one fails the test rather than
// skipping it), the manager at hand, and the log lines of what ran before dropped.
#ifndef IFHEDGE_TESTS_UNIT_MODULE_MANAGER_TEST_H_
#define IFHEDGE_TESTS_UNIT_MODULE_MANAGER_TEST_H_

#include <gtest/gtest.h>

#include "analysis/hedging_manager.h"
#include "db_env.h"

class ManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(DbEnv::Get());
    manager_ = CHedgingManager::GetInstance();
    ASSERT_NE(manager_, nullptr);
    DbEnv::Get().host.lines.clear();
  }

  CHedgingManager* manager_ = nullptr;
};

#endif  // IFHEDGE_TESTS_UNIT_MODULE_MANAGER_TEST_H_
