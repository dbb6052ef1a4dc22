// The update log: the update server's text, turned into the log panel's text.

#include "fuzz_support.h"
#include "selfupdate/update_log.h"
#include "text/split.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string heading = "            插件更新日志\n";
    const std::string text = updateLogText(body);

    FUZZ_CHECK(text.starts_with(heading));
    FUZZ_CHECK(text.find('\r') == std::string::npos);
    // Only carriage returns were taken out, and line ends put in where a
    // line is longer than the panel lays out at once.
    std::string kept = body;
    std::erase(kept, '\r');
    const std::string shown = text.substr(heading.size() + 1);
    bool longLine = false;
    for (const std::string_view line : splitAt(kept, '\n'))
        longLine = longLine || line.size() > longestLogLine;
    for (const std::string_view line : splitAt(shown, '\n'))
        FUZZ_CHECK(line.size() <= longestLogLine);
    if (!longLine) {
        // One line for each piece of the body, after the heading's own line end.
        FUZZ_CHECK(shown == kept);
    } else {
        std::string shownBytes = shown;
        std::erase(shownBytes, '\n');
        std::erase(kept, '\n');
        FUZZ_CHECK(shownBytes == kept);
        FUZZ_CHECK(std::count(text.begin(), text.end(), '\n') > std::count(body.begin(), body.end(), '\n') + 2);
    }
    if (isValidUtf8(body))
        FUZZ_CHECK(isValidUtf8(text));
    return 0;
}
