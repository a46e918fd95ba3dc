#include "processor/CTrov.h"

#include <algorithm>

namespace
{
// A load that ends sooner never shows the loading overlay.
constexpr int loadingOverlayDelayMilliseconds = 1000;
} // namespace

void CTrov::attachEditor(EditorLink& editor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& editors = editorSlot->editors;
    editors.erase(std::remove(editors.begin(), editors.end(), &editor), editors.end());
    editors.push_back(&editor);
    // A refresh asked for before it came is of no use to it: it builds itself from the engine.
    (void)refreshRequests.takeChange();
    editorMidi.clear();
    editorAttached = true;
}

void CTrov::detachEditor(EditorLink& editor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& editors = editorSlot->editors;
    editors.erase(std::remove(editors.begin(), editors.end(), &editor), editors.end());
    editorAttached = !editors.empty();
    // A question belongs to the window the user sees: it closes with the last one.
    if (editors.empty())
        closeOpenQuestion();
}

bool CTrov::isCurrentEditor(const EditorLink& editor) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return getEditor() == &editor;
}

EditorLink* CTrov::getEditor() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return editorSlot->current();
}

void CTrov::postToEditor(std::function<void(EditorLink&)> call)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        if (auto* editor = editorSlot->current())
            call(*editor);
        return;
    }
    if (!editorAttached)
        return;
    juce::MessageManager::callAsync(
        [slot = editorSlot, call = std::move(call)]
        {
            if (auto* editor = slot->current())
                call(*editor);
        });
}

void CTrov::showLoadingOverlay(std::int32_t colour)
{
    postToEditor(
        [colour](EditorLink& editor)
        {
            editor.setLoadingOverlayColour(colour);
            editor.showLoadingOverlay(loadingOverlayDelayMilliseconds);
        });
}

void CTrov::finishLoadOnEditor()
{
    if (auto* editor = getEditor())
    {
        editor->hideLoadingOverlay();
        if (lastLoadSucceeded)
            editor->rebuildPlayer();
    }
}

void CTrov::requestEditorRefresh()
{
    // Any thread, the audio thread included: a count the editor's timer looks at.
    if (editorAttached.load(std::memory_order_relaxed))
        refreshRequests.markChanged();
}
