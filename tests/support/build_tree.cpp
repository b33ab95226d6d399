#include "support/build_tree.h"

#include <dlfcn.h>

#include <filesystem>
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

bool sanitized() {
    static const bool under_asan = dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
    return under_asan;
}

}  // namespace zdbtest
