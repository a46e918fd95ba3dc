#pragma once

/**
    How the engine calls its owner. The operations keep this order; callers on the audio
    thread (activeGroupsChanged, parametersChanged) expect them to return at once.
*/
class PNQDelegate
{
public:
    /** After each zone of a load is opened; returning false aborts the load. */
    virtual bool loadProgress(float fraction, const char* groupName, const char* samplePath) = 0;

    /** After a group entered or left the active list, on whichever thread changed it. */
    virtual void activeGroupsChanged() = 0;

    /**
        A sample file could not be opened. The buffer (512 bytes, zero-filled) receives a
        NUL-terminated UTF-8 path to try instead, or stays empty for none. May block.
    */
    virtual void locateMissingSample(const char* resolvedPath, char buffer[512]) = 0;

    /** At the end of MInstrument::updateDerivedParameters. */
    virtual void parametersChanged() = 0;

protected:
    ~PNQDelegate() = default;
};
