#include "ui/window_icon.h"

#include "app/globals.h"
#include "app/icondata.h"
#include "platform/platform.h"
#include "ui/qt_helpers.h"

#include <QIcon>

#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tarnwick {

namespace {

std::string decodeBase64(const char* text)
{
    const int length = static_cast<int>(std::strlen(text));
    std::string out(static_cast<std::size_t>(length) / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text), length);
    if (n < 0)
        return {};
    // EVP_DecodeBlock counts "=" padding as output bytes.
    int padding = 0;
    for (int i = length - 1; i >= 0 && text[i] == '='; --i)
        ++padding;
    out.resize(static_cast<std::size_t>(n - padding));
    return out;
}

std::filesystem::path iconPath() { return osPath(datafolder + "/tarnwick.ico"); }

} // namespace

void writeIconFile()
{
    const auto file = iconPath();
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        return;
    const std::string bytes = decodeBase64(icondata);
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QIcon iconFile()
{
    const auto file = iconPath();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return {};
    return QIcon(qpath(file));
}

} // namespace tarnwick
