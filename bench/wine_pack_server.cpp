// Serves the benchmark's generated addon pack to the Windows program under
// Wine, from this side of the machine:
//
//   tarnwick-bench-wine-server FOLDER [FILES BYTES]
//
// Generates the pack (8,000 files and 150 MB unless told) and one update of
// 50 of its files, writes FOLDER/ca.pem and then FOLDER/port, and serves
// "https://localhost:PORT/tarnwick/classic.git" until its standard input
// ends. The pack's master is served first; a line "update" on standard input
// serves the update from then on, a line "master" the pack's master again;
// FOLDER/serving then holds that line.

#include "pack_generator.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <cstdio>
#include <exception>
#include <string>

namespace fs = std::filesystem;
using namespace tarnwick;

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: tarnwick-bench-wine-server FOLDER [FILES BYTES]\n");
        return 2;
    }
    try {
        const fs::path folder = fs::absolute(argv[1]);
        bench::AddonShape shape;
        if (argc == 4) {
            shape.files = std::stoul(argv[2]);
            shape.bytes = std::stoull(argv[3]);
            shape.textures = shape.files / 80;
        }
        test::PackRepo pack(folder / "server", folder / "work", "classic", {""});
        const bench::AddonHistory history = bench::generateAddonPack(pack, shape);
        const std::string update = bench::addUpdateCommit(pack, shape, 50);
        const auto serve = [&](const std::string& commit) {
            test::git(pack.bare(""), {"update-ref", "refs/heads/master", commit});
        };
        serve(history.commits.back());
        std::fprintf(stderr, "pack: %zu files, %.1f MB\n", history.files, static_cast<double>(history.bytes) / 1e6);
        fs::copy_file(test::testCa().caFile, folder / "ca.pem", fs::copy_options::overwrite_existing);

        test::HttpsServer server(folder / "server");
        test::writeFile(folder / "port.part", std::to_string(server.port()));
        fs::rename(folder / "port.part", folder / "port");
        std::string line;
        for (int c; (c = std::getchar()) != EOF;) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            if (line == "update" || line == "master") {
                serve(line == "update" ? update : history.commits.back());
                test::writeFile(folder / "serving.part", line);
                fs::rename(folder / "serving.part", folder / "serving");
            }
            line.clear();
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-bench-wine-server: %s\n", e.what());
        return 1;
    }
}
