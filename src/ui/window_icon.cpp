#include "ui/window_icon.h"

#include "app/globals.h"
#include "app/icondata.h"
#include "app/settings_file.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "text/base64.h"
#include "ui/qt_helpers.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <filesystem>
#include <exception>
#include <string>
#include <system_error>

namespace tarnwick {

namespace {

std::string iconText() { return datafolder + "/tarnwick.ico"; }
std::filesystem::path iconPath() { return osPath(iconText()); }

// An icon file larger than this is left to Qt's reader.
constexpr std::uintmax_t largestDecodedIcon = 1024 * 1024;

std::uint32_t little(std::string_view bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

} // namespace

void writeIconFile()
{
    const auto file = iconPath();
    if (targetKind(file) != EntryKind::None)
        return;
    const auto bytes = decodeBase64(icondata);
    if (!bytes)
        return; // no icon rather than a broken one
    try {
        writeWholeFile(file, *bytes);
    } catch (const std::exception&) {
        // The window shows without an icon then.
    }
}

QImage decodedIcon(std::string_view ico)
{
    // The directory: reserved 0, type 1 (icon), one entry of 16 bytes.
    if (ico.size() < 22 || little(ico, 0, 2) != 0 || little(ico, 2, 2) != 1 || little(ico, 4, 2) != 1)
        return {};
    const std::uint32_t bytesInEntry = little(ico, 14, 4);
    const std::uint32_t offset = little(ico, 18, 4);
    if (offset > ico.size() || bytesInEntry > ico.size() - offset)
        return {};
    const std::string_view image = ico.substr(offset, bytesInEntry);
    // A BITMAPINFOHEADER of an uncompressed 32-bit image, twice as high as the
    // icon (colour rows, then the mask's); the entry's 0 means 256.
    if (image.size() < 40 || little(image, 0, 4) != 40 || little(image, 12, 2) != 1 || little(image, 14, 2) != 32 ||
        little(image, 16, 4) != 0)
        return {};
    const int width = ico[6] != 0 ? static_cast<unsigned char>(ico[6]) : 256;
    const int height = ico[7] != 0 ? static_cast<unsigned char>(ico[7]) : 256;
    if (little(image, 4, 4) != static_cast<std::uint32_t>(width) ||
        little(image, 8, 4) != static_cast<std::uint32_t>(2 * height))
        return {};
    const std::size_t colourLine = static_cast<std::size_t>(width) * 4;
    const std::size_t maskLine = static_cast<std::size_t>((width + 31) / 32) * 4;
    if (image.size() - 40 < (colourLine + maskLine) * static_cast<std::size_t>(height))
        return {};

    // The colour rows run bottom up. The AND mask after them must be there,
    // but Qt's reader leaves a 32-bit image's own alpha as it is, so it
    // changes nothing here either.
    QImage decoded(width, height, QImage::Format_ARGB32);
    if (decoded.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        const auto row = static_cast<std::size_t>(height - 1 - y);
        const auto* bgra = reinterpret_cast<const unsigned char*>(image.data() + 40 + row * colourLine);
        auto* out = reinterpret_cast<QRgb*>(decoded.scanLine(y));
        for (int x = 0; x < width; ++x, bgra += 4)
            out[x] = qRgba(bgra[2], bgra[1], bgra[0], bgra[3]);
    }
    return decoded;
}

QIcon iconFile()
{
    const auto file = iconPath();
    if (targetKind(file) == EntryKind::None)
        return {};
    // Decoded here when it is one 32-bit image, as the built-in icon is:
    // loading Qt's image plugins for it (a folder scan and a library) costs
    // the start-up about half a millisecond. Anything else goes to Qt.
    try {
        const QImage image = decodedIcon(readBytes(iconText(), largestDecodedIcon));
        if (!image.isNull())
            return QIcon(QPixmap::fromImage(image));
    } catch (const std::exception&) {
        // Qt's reader decides then.
    }
    return QIcon(qpath(file));
}

} // namespace tarnwick
