#include "tests/processor/ProcessorTesting.h"
#include "tests/support/PageFaults.h"

#include <thread>

namespace
{
using trov::test::minorFaultsOfThisThread;

// The outputs that the host's buffer does not take are rendered into spare channels, which
// the engine clears at every block: a prepared processor has them resident, so its first
// blocks do not wait for the system to map them. Another processor renders first on the same
// thread, so that the code and the thread's stack are mapped and only this one's memory counts.
TEST_F(ProcessorFixture, PreparedProcessorTakesNoPageFaultsInItsFirstBlocks)
{
    if (!trov::test::pageFaultsAreCountable)
        GTEST_SKIP() << trov::test::uncountablePageFaults;
    constexpr int blockSize = 2048; // spare channels of 8 KiB each
    auto warmUp = std::make_unique<CTrov>();
    warmUp->prepareToPlay(48000.0, blockSize);
    processor->prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    buffer.clear();

    long faults = -1;
    std::thread rendering(
        [&]
        {
            juce::MidiBuffer midi;
            for (int block = 0; block < 4; ++block)
                warmUp->processBlock(buffer, midi);
            const long before = minorFaultsOfThisThread();
            for (int block = 0; block < 4; ++block)
                processor->processBlock(buffer, midi);
            faults = minorFaultsOfThisThread() - before;
        });
    rendering.join();
    EXPECT_EQ(faults, 0);
}
} // namespace
