// Test double of the activity log (log/actlog.h): the lines are kept, in order, for
// the assertions instead of going to the main window's list. A test target takes it
// with zorvik_add_test(... DOUBLES actlog); its object file then stands in for
// zorvik_actlog, whose archive member is never pulled into the link.
#pragma once
#include <string>
#include <vector>

extern std::vector<std::string> actlogLines;
