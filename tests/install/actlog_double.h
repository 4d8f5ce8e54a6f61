// The activity lines the code under test wrote, in order.
#pragma once
#include <string>
#include <vector>

extern std::vector<std::string> actlogLines;
