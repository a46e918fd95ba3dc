#pragma once

#include "engine/PNQDelegate.h"

/** An engine delegate that counts the notifications it receives and answers nothing else. */
class RecordingDelegate : public PNQDelegate
{
public:
    bool loadProgress(float, const char*, const char*) override { return true; }
    void activeGroupsChanged() override { ++groupChanges; }
    void locateMissingSample(const char*, char*) override {}
    void parametersChanged() override { ++parameterChanges; }

    int groupChanges = 0;
    int parameterChanges = 0;
};
