// Logging from a static object's constructor, before the log itself has been made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/UTSLog.h"

namespace {

struct EarlyLogger {
  bool ran = false;
  EarlyLogger() {
    LogMessage("troppo presto");
    std::vector<std::string> lines;
    TakeLogLines(lines);
    ran = lines.empty();
  }
};

// Constructed before every object of ordinary priority, the log among them.
__attribute__((init_priority(101))) EarlyLogger gEarly;

}  // namespace

TEST(EarlyLog, LoggingBeforeTheLogExistsDoesNothing) {
  EXPECT_TRUE(gEarly.ran);
  std::vector<std::string> lines;
  TakeLogLines(lines);
  for (const auto& l : lines) EXPECT_EQ(l.find("troppo presto"), std::string::npos) << l;
  LogMessage("adesso");
  TakeLogLines(lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(20), "adesso");
}
