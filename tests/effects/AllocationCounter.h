#pragma once

#include <cstddef>

/*
    Counts the calls of the global operator new of this test program, so a test can check
    that code meant for the audio thread does not allocate:

        const AllocationCounter counter;
        runAudioCode();
        EXPECT_EQ(counter.count(), 0u);
*/
class AllocationCounter
{
public:
    AllocationCounter();
    std::size_t count() const;

private:
    std::size_t start;
};
