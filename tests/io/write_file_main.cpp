// io_write_file TARGET TEXT: writes TEXT to TARGET through OutputFile, as every writer of the
// program does; exit status 1 with the error on standard error. Run by io_test under the
// fsync shim.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <span>

#include "io/output_file.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    try {
        sonvaro::writeFileAtomically(
            argv[1], std::span(reinterpret_cast<const std::uint8_t*>(argv[2]), std::strlen(argv[2])));
    } catch (const std::filesystem::filesystem_error& error) {
        std::cerr << error.code().message() << '\n';
        return 1;
    }
    return 0;
}
