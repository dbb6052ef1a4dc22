// tarnwick-cmd SCRIPT      runs a batch script the program wrote
// tarnwick-cmd /c LINE     runs one command line and returns when it is done

#include "cmd/cmd_runner.h"
#include "platform/wine_paths.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

int main(int argc, char** argv)
{
    const std::filesystem::path prefix = tarnwick::defaultWinePrefix();
    if (argc == 3 && std::string_view(argv[1]) == "/c")
        return tarnwick::runCommand(argv[2], false, prefix) ? 0 : 1;
    if (argc != 2) {
        std::cerr << "usage: tarnwick-cmd SCRIPT | tarnwick-cmd /c LINE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << '\n';
        return 1;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    tarnwick::runScript(text, prefix);
    return 0;
}
