// Writes the user-id table (tests/reference/user_id_cases.h) as the seed corpus
// of fuzz_user_id: one file per row, named after it, holding its text.
//
//   write_user_id_seeds DIR
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "user_id_cases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_user_id_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (const auto& c : quorvel::reference::kUserIdCases) {
        std::ofstream out(dir / c.name, std::ios::binary | std::ios::trunc);
        out.write(c.text.data(), static_cast<std::streamsize>(c.text.size()));
        if (!out) {
            std::fprintf(stderr, "write_user_id_seeds: cannot write %s\n", (dir / c.name).c_str());
            return 1;
        }
    }
    return 0;
}
