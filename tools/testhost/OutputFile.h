#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/*
    The files the test host writes, and why one cannot be written, in words a user can act on.
*/

/**
    What stands in the way of writing into the folder, as far as the file system tells: a file
    where it or a folder above it should be, the folder missing (unless the writer makes the
    missing folders itself) or not writable. Empty when nothing is seen in the way.
*/
juce::String folderProblem(const juce::File& folder, bool writerMakesMissingFolders);

/**
    Opens the file for writing, emptying a file of its name; null, with "cannot write FILE:
    why" in error, when it cannot be opened. A missing folder is not made.
*/
std::unique_ptr<juce::FileOutputStream> createOutputFile(const juce::File& file,
                                                         juce::String& error);
