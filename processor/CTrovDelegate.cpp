#include "processor/CTrov.h"

bool CTrov::loadProgress(float fraction, const char*, const char*)
{
    postToEditor([fraction](EditorLink& editor) { editor.setLoadingProgress(fraction); });
    // A processor that is being destroyed stops the load, so that its loader can stop in time.
    return !destroying;
}

void CTrov::activeGroupsChanged()
{
    requestEditorRefresh();
}

void CTrov::locateMissingSample(const char*, char*)
{
    // Interim: the missing-sample search arrives with its own work. Until then the buffer
    // stays empty and the engine skips the sample.
}

void CTrov::parametersChanged()
{
    requestEditorRefresh();
}
