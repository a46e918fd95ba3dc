/*
 * Builds a busy overlay: a spinner, a hint label and a progress bar stacked in the middle of a
 * fill of its background colour. The constructor creates and parents all three children, and the
 * destructor deletes them as the component's children.
 */
#include "editor/CLoadingComponent.h"

CLoadingComponent::CLoadingComponent()
{
    // The bar keeps a reference to progress, so writing that field is enough to move it.
    progressBar = new juce::ProgressBar(progress);
    label = new juce::Label("Hint", "Please wait...");
    label->setJustificationType(juce::Justification::centred);
    spinner = new CSpinner();

    addAndMakeVisible(progressBar);
    addAndMakeVisible(label);
    addAndMakeVisible(spinner);
    setOpaque(false);
}

CLoadingComponent::~CLoadingComponent()
{
    deleteAllChildren();
}

void CLoadingComponent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
}

void CLoadingComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    spinner->setBounds((w - 50) / 2, (h - 125) / 2, 50, 50);
    label->setBounds(0, spinner->getBottom() + 10, w, 50);
    progressBar->setBounds(50, label->getBottom() + 10, w - 100, 25);
}

void CLoadingComponent::setBackgroundColour(juce::Colour colour)
{
    backgroundColour = colour;
    label->setColour(juce::Label::textColourId, colour.contrasting(0.7f));
    progressBar->setColour(juce::ProgressBar::foregroundColourId, colour.contrasting(0.5f));
    progressBar->setColour(juce::ProgressBar::backgroundColourId, colour);
    repaint();
}
