/*
 * Tests Delphi-style date formatting and the test hook that replaces both Now and TickCountMs.
 */
#include <gtest/gtest.h>

#include "core/Clock.h"

TEST(Clock, FormatsDelphiPatterns) {
  TDateTime t{2026, 1, 5, 7, 8, 9, 42};
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss ", t), "05/01/2026 07:08:09 ");
  EXPECT_EQ(FormatDateTime("yyyymmdd", t), "20260105");
  EXPECT_EQ(FormatDateTime("d/m/yy h.n.s zzz", t), "5/1/26 7.8.9 042");
  // Quoted text is copied literally, so "dd" stays as written while the bare dd gives 05.
  EXPECT_EQ(FormatDateTime("\"dd\" dd", t), "dd 05");
}

TEST(Clock, TestClockReplacesBoth) {
  SetClockForTests([] { return TDateTime{2000, 2, 29, 23, 59, 59, 0}; }, [] { return uint64_t{77}; });
  EXPECT_EQ(Now().day, 29);
  EXPECT_EQ(TickCountMs(), 77u);
  // Null hooks restore the real clock, which the year check then reads.
  SetClockForTests(nullptr, nullptr);
  EXPECT_GE(Now().year, 2024);
}
