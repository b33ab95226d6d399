#include "support/build_tree.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

namespace zdbtest {

const std::string &binary_dir() {
    static const std::string dir = [] {
        std::error_code ec;
        std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) throw std::runtime_error("the test program's own path cannot be read");
        for (at = at.parent_path(); !at.empty() && at != at.root_path(); at = at.parent_path()) {
            if (std::filesystem::exists(at / "CMakeCache.txt")) return at.string();
        }
        throw std::runtime_error("the test program is not in a build folder");
    }();
    return dir;
}

const std::string &product(const std::string &name) {
    static const std::map<std::string, std::string> products = [] {
        const std::string list = binary_dir() + "/tests/products.txt";
        std::ifstream in(list);
        if (!in) throw std::runtime_error(list + " cannot be read");
        std::map<std::string, std::string> read;
        for (std::string line; std::getline(in, line);) {
            const size_t space = line.find(' ');
            if (space != std::string::npos) read[line.substr(0, space)] = line.substr(space + 1);
        }
        return read;
    }();
    const auto found = products.find(name);
    if (found == products.end()) throw std::runtime_error("no product " + name + " in this build");
    return found->second;
}

bool sanitized() {
    static const bool under_asan = dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
    return under_asan;
}

}  // namespace zdbtest
