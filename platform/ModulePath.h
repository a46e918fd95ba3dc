#pragma once

#include <string>

namespace trov
{
/**
    The full path of the loaded binary (executable or shared library) that contains the given
    code address, or the empty string when it cannot be determined.
*/
std::string modulePathContaining(const void* address);
} // namespace trov
