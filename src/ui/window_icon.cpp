#include "ui/window_icon.h"

#include "app/globals.h"
#include "app/icondata.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "ui/qt_helpers.h"

#include <QIcon>

#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <exception>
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
    if (targetKind(file) != EntryKind::None)
        return;
    try {
        writeWholeFile(file, decodeBase64(icondata));
    } catch (const std::exception&) {
        // The window shows without an icon then.
    }
}

QIcon iconFile()
{
    const auto file = iconPath();
    if (targetKind(file) == EntryKind::None)
        return {};
    return QIcon(qpath(file));
}

} // namespace tarnwick
