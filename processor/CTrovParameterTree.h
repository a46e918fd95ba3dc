#pragma once

#include <vector>

class CTrov;
class CTrovGroupParameter;

/**
    Creates the 93 parameters in their groups and hands the three top-level groups to the
    processor. Returns the 70 group parameters, in host order, for the processor's use.
*/
std::vector<CTrovGroupParameter*> addHostParameters(CTrov& processor);
