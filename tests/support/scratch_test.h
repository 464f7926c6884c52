// Test fixture: every test runs in its own scratch folder (so "program.log"
// is its own) and must give back every tracked block it took.
#pragma once

#include <gtest/gtest.h>

#include "diag/misc.h"
#include "support/test_util.h"

namespace qvtest {

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override { liveBefore_ = allocLiveCount(); }
    void TearDown() override { EXPECT_EQ(allocLiveCount(), liveBefore_) << "tracked blocks leaked"; }

    ScopedTempDir dir_;

private:
    int liveBefore_ = 0;
};

}  // namespace qvtest
