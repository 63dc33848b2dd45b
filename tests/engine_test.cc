// Engine runs on text in memory.
#include <gtest/gtest.h>

#include "formatter.h"

TEST(Engine, EmptyInputGivesEmptyOutput) {
    indro::Outcome o;
    EXPECT_EQ(indro::format_text("", 4, 0, &o), "");
    EXPECT_EQ(o.status, indro::Status::done);
}
