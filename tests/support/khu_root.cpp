#include "support/khu_root.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/al_env.h"

namespace fs = std::filesystem;

namespace zdbtest {

namespace {

// Removes a tree that a program of the test may still be changing: a driver that outlives its
// client closes its database a moment later, adding and deleting files while the tree goes. A
// removal that failed for that reason (a directory not empty, an entry gone) is repeated until it
// succeeds, for at most ten seconds; other failures are not repeated.
void remove_tree(const std::string &root) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::error_code ec;
        fs::remove_all(root, ec);
        if (ec != std::errc::directory_not_empty && ec != std::errc::no_such_file_or_directory)
            return;
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The process environment, "NAME=value" each.
std::vector<std::string> environment() {
    std::vector<std::string> out;
    for (char **e = environ; *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

// Makes the process environment `saved` again: what was added since is removed, what changed or
// went is set back.
void put_back_environment(const std::vector<std::string> &saved) {
    const auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    std::set<std::string> names;
    for (const std::string &entry : saved) names.insert(name_of(entry));
    for (const std::string &entry : environment())
        if (names.count(name_of(entry)) == 0) unsetenv(name_of(entry).c_str());
    for (const std::string &entry : saved) {
        const std::string name = name_of(entry);
        const std::string value = entry.substr(name.size() + 1);
        const char *now = std::getenv(name.c_str());
        if (now == nullptr || value != now) setenv(name.c_str(), value.c_str(), 1);
    }
}

}  // namespace

KhuRoot::KhuRoot() {
    saved_environment_ = environment();
    saved_cache_ = std::make_unique<al_env_cache>();
    al_env_cache_take(saved_cache_.get());
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/khu.XXXXXX";
    char *made = mkdtemp(templ.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed for " + templ);
    root_ = made;
    owner_ = getpid();
    for (const char *d : {"log", "tmp", "lib"}) fs::create_directories(root_ + "/" + d);
    setenv("KHU", root_.c_str(), 1);
    unsetenv("KHU_TMP");
    unsetenv("KHU_LOG");
}

KhuRoot::~KhuRoot() {
    // A child process that ends through exit() runs the destructors of the objects it inherited:
    // the root belongs to the process that made it.
    if (getpid() == owner_) remove_tree(root_);
    put_back_environment(saved_environment_);
    al_env_cache_put_back(saved_cache_.get());
}

void KhuRoot::make_current() const {
    const al_env_cache none{};
    al_env_cache_put_back(&none);
}

std::string KhuRoot::at(const std::string &relative) const {
    return root_ + "/" + relative;
}

void KhuRoot::write(const std::string &relative, const std::string &content) const {
    write_file(at(relative), content);
}

std::string KhuRoot::read(const std::string &relative) const {
    return read_file(at(relative));
}

bool KhuRoot::exists(const std::string &relative) const {
    return fs::exists(at(relative));
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &content) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void make_dirs(const std::string &path) {
    fs::create_directories(path);
}

}  // namespace zdbtest
