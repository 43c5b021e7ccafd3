/*
 * Runs the program at HOLEPUNCH_BIN without options and expects exit status 0.
 */
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

TEST(Skeleton, ProgramsRun) {
  EXPECT_EQ(run_program(HOLEPUNCH_BIN, {"holepunch"}).status, 0);
}
