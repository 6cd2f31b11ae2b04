// Test support (GoogleTest): the fixture of tests that start from a freshly created log
// manager. SetUp destroys whatever manager an earlier log call left and makes a new one, on
// which the test holds one reference; TearDown gives back every reference still held, so the
// next test starts from nothing again.
//
//   class MyLogTest : public Brox::TestSupport::FreshLogManagerTest {};
//   TEST_F(MyLogTest, ...) { api_->SetMinLevel(3); ... }
//
// A fixture that adds to SetUp calls this SetUp first and stops when it failed
// (HasFatalFailure); one that adds to TearDown calls this TearDown last. Single-threaded: the
// manager is process-wide.
#pragma once

#include <gtest/gtest.h>

#include "logging/log_api.h"
#include "logging/log_manager.h"

namespace Brox::TestSupport {

class FreshLogManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LogManager::ReferenceCount(), 0);
        api_->AddRef();
        api_->Release();  // destroys a manager some earlier log call may have created
        api_->AddRef();
    }
    void TearDown() override {
        while (LogManager::ReferenceCount() > 0) {
            api_->Release();
        }
    }

    const LogApi* api_ = GetLogApi();
};

}  // namespace Brox::TestSupport
