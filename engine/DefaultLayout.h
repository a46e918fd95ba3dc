#pragma once

#include <cstddef>

/** The player-surface layout the engine holds when an instrument brings none (1036 bytes). */
extern const char defaultLayoutXml[];
extern const std::size_t defaultLayoutXmlSize;
