#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

/** The median of the rounds' figures; 0 when there are none. */
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}
