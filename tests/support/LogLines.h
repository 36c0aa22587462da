#pragma once
// The program's log as a test reads it.
#include <string>
#include <vector>

// The lines logged since the last take, without their date and time stamp (a shorter line, which
// has none, comes as it is).
std::vector<std::string> TakeLogMessages();
