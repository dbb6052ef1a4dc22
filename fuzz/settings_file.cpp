// The settings files "/gamepath" and "/bnclient": one bare value in the
// system's code page, read back whole and unchanged, through the Linux
// platform over a throwaway Wine prefix. Also the UTF-8 check they rest on,
// against the C library's own decoder.

#include "app/settings_file.h"
#include "fuzz_support.h"
#include "platform/wine_platform.h"
#include "text/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <string>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Whether glibc's decoder takes the whole of `bytes` as UTF-8.
bool iconvAccepts(const std::string& bytes)
{
    static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        std::abort();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in = bytes;
    std::string out(in.size() * 4 + 4, '\0');
    char* inp = in.data();
    std::size_t inLeft = in.size();
    char* outp = out.data();
    std::size_t outLeft = out.size();
    return iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::useThrowawayPrefix("drive_c/ProgramData/tarnwick");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const bool valid = isValidUtf8(bytes);
    FUZZ_CHECK(valid == iconvAccepts(bytes));

    const std::string file = "C:/ProgramData/tarnwick/gamepath";
    {
        std::ofstream out(osPath(file), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string value;
    bool read = true;
    try {
        value = readSettingsFile(file);
    } catch (const std::exception&) {
        read = false;
    }
    FUZZ_CHECK(read == valid);
    if (!read)
        return 0;
    // A bare value: nothing added, nothing taken away, both ways.
    FUZZ_CHECK(value == bytes);
    writeSettingsFile("C:/ProgramData/tarnwick/bnclient", value);
    FUZZ_CHECK(readBytes("C:/ProgramData/tarnwick/bnclient") == bytes);
    return 0;
}
