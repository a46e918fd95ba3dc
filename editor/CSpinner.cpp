/*
 * Draws a busy spinner: paint sizes one rounded petal from the component's size and draws it
 * faintly at each angle. A timer that runs only while the spinner is visible steps an index round
 * the ring. For each step it adds and at once deletes a ProgressPetal, whose destructor hands a
 * fading snapshot of the highlighted petal to the desktop animator.
 */
#include "editor/CSpinner.h"

namespace
{
constexpr float fullTurn = 6.2831855f;
constexpr float petalStep = 0.0833f;
const juce::Colour petalGrey(0xFF555555);
} // namespace

CSpinner::ProgressPetal::~ProgressPetal()
{
    // The animator fades a snapshot that outlives this petal, so the spinner can drop each
    // highlight at once and leave the fading trail to JUCE.
    if (isShowing())
        juce::Desktop::getInstance().getAnimator().animateComponent(
            this, getBounds(), 0.0f, CSpinner::fadeMilliseconds, true, 1.0, 1.0);
    setVisible(false);
    path.clear();
}

void CSpinner::ProgressPetal::paint(juce::Graphics& g)
{
    g.setColour(petalGrey.withAlpha(static_cast<juce::uint8>(0xCC)));
    if (!g.isClipEmpty() && !path.isEmpty())
        g.fillPath(path, transform);
}

CSpinner::CSpinner()
{
    // Steps of 0.0833 give 13 angles, from 0 to about 0.9996 of a turn; the last sits almost on
    // the first, so paint draws twelve and the timer cycles indices 1 to 12.
    for (float angle = 0.0f; angle <= 1.0f; angle += petalStep)
        petalAngles.push_back(angle);
    // The static ring only changes with the size: keep it as an image.
    setBufferedToImage(true);
}

CSpinner::~CSpinner()
{
    stopTimer();
    deleteAllChildren();
}

void CSpinner::visibilityChanged()
{
    if (isVisible())
        startTimer(stepMilliseconds);
    else
        stopTimer();
}

juce::AffineTransform CSpinner::getPetalTransform(int index) const
{
    // Uses the sizes paint last computed. For the overlay's 50 by 50 spinner, petals are about 4.5
    // wide and 13.2 high at x 22.7, y 36.8, turning about (25, 24.9), near the centre.
    return juce::AffineTransform::rotation(petalAngles[static_cast<size_t>(index)] * fullTurn,
                                           petalX + petalWidth / 2.0f, petalY - petalHeight / 1.1f);
}

void CSpinner::paint(juce::Graphics& g)
{
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    petalWidth = width / 11.0f;
    petalHeight = height / 3.8f;
    petalX = width * 0.5f - petalWidth * 0.5f;
    petalY = height - petalHeight;

    petalPath.clear();
    const float corner = height / 40.0f;
    petalPath.addRoundedRectangle(petalX, petalY, petalWidth, petalHeight, corner, corner, true,
                                  true, true, true);

    g.setColour(petalGrey.withAlpha(static_cast<juce::uint8>(0x4C)));
    for (int i = 0; i + 1 < static_cast<int>(petalAngles.size()); ++i)
        if (!g.isClipEmpty())
            g.fillPath(petalPath, getPetalTransform(i));
}

void CSpinner::addHighlightPetal()
{
    // The petal lives only for this call: it takes the spinner's size, and its destructor then
    // starts the fade.
    auto* petal = new ProgressPetal();
    petal->transform = getPetalTransform(petalIndex);
    petal->path = petalPath;
    addAndMakeVisible(petal);
    petal->setBounds(0, 0, getWidth(), getHeight());
    delete petal;
}

void CSpinner::timerCallback()
{
    const int last = static_cast<int>(petalAngles.size()) - 1;
    petalIndex = petalIndex < last ? petalIndex + 1 : 1;
    addHighlightPetal();
}
