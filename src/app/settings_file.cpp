#include "app/settings_file.h"

#include "platform/platform.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace tarnwick {

namespace fs = std::filesystem;

std::string readBytes(const std::string& file)
{
    const fs::path p = osPath(file);
    if (fs::is_directory(p))
        throw fs::filesystem_error("read", p, std::make_error_code(std::errc::is_a_directory));
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("read", p, std::make_error_code(std::errc::permission_denied));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw fs::filesystem_error("read", p, std::make_error_code(std::errc::io_error));
    return bytes;
}

std::string readSettingsFile(const std::string& file)
{
    auto text = platform().fromAnsi(readBytes(file));
    if (!text)
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), file);
    return *text;
}

void writeSettingsFile(const std::string& file, const std::string& value)
{
    const auto bytes = platform().toAnsi(value);
    if (!bytes)
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), file);
    const fs::path p = osPath(file);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out)
        throw fs::filesystem_error("write", p, std::make_error_code(std::errc::permission_denied));
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.close();
    if (!out)
        throw fs::filesystem_error("write", p, std::make_error_code(std::errc::io_error));
}

} // namespace tarnwick
