/*
 * Creates the processor for JUCE's plug-in client after raising the open-file limit, and checks at
 * compile time that the target's product and vendor names match the identity constants.
 */
#include "platform/FileSystem.h"
#include "processor/CTrov.h"
#include "processor/PluginIdentity.h"

#include <string_view>

#ifdef JucePlugin_Name
static_assert(std::string_view(JucePlugin_Name) == trov::identity::productName,
              "the plug-in target and the processor name the product alike");
static_assert(std::string_view(JucePlugin_Manufacturer) == trov::identity::vendorName,
              "the plug-in target and the processor name the vendor alike");
#endif

namespace
{
// Large instruments stream many sample files at once.
constexpr int openFileLimit = 2048;
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    trov::raiseOpenFileLimit(openFileLimit);
    return new CTrov();
}
