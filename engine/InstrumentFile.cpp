#include "engine/MInstrument.h"

// Interim: the instrument-file reader lands with its own work. Until then no file can be
// read: a load fails and leaves the instrument as it was, and a header reads as unreadable.

bool MInstrument::load(const std::string&)
{
    return false;
}

std::int32_t MInstrument::readInstrumentHeader(const std::string&, std::string& text, bool)
{
    text.clear();
    return 0;
}
