#pragma once

// The system's libpng, declared as JUCE's PNG loader declares it when it uses that library:
// inside JUCE's namespaces. Declared any other way, the same functions would have two sets of
// parameter types in one binary, which link-time optimisation reports as One Definition Rule
// violations. The C headers that png.h includes come first, so that they stay global.
#include <limits.h>
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>
#include <time.h>

namespace juce
{
namespace zlibNamespace
{
#include <zlib.h>
} // namespace zlibNamespace

namespace pnglibNamespace
{
using namespace zlibNamespace;
extern "C"
{
#include <png.h>
#include <pngconf.h>
}
} // namespace pnglibNamespace
} // namespace juce
