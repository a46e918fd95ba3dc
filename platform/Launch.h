#pragma once

#include <string>
#include <vector>

namespace trov
{
/**
    Starts a program with the given arguments (the first names the program, found through
    PATH) and does not wait for it. No shell is involved: each argument reaches the program
    as it is. False when the program could not be started.
*/
bool launchDetached(const std::vector<std::string>& arguments);
} // namespace trov
