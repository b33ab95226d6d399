// A temporary installation root for one test: created with log/, tmp/ and lib/, pointed at by KHU
// (and KHU_TMP, KHU_LOG unset), and removed with everything in it when the object goes away. It
// puts back what it found: the whole process environment and the installation root and
// temporary directory that the library had cached (which a test changes with set_khu, or by its
// first use while KHU names this root), so that test files can share one program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct al_env_cache;  // platform/al_env.h

namespace zdbtest {

class KhuRoot {
  public:
    KhuRoot();
    ~KhuRoot();
    KhuRoot(const KhuRoot &) = delete;
    KhuRoot &operator=(const KhuRoot &) = delete;

    // The root directory, without a trailing '/'.
    const std::string &path() const { return root_; }
    // root + "/" + relative.
    std::string at(const std::string &relative) const;
    // Writes a file below the root, creating its directories.
    void write(const std::string &relative, const std::string &content) const;
    // The content of a file below the root ("" when missing).
    std::string read(const std::string &relative) const;
    bool exists(const std::string &relative) const;
    // Makes the library forget the installation root and temporary directory it has cached, so
    // that it takes this root (and $KHU_TMP) on its next use, as a program started on it does;
    // for tests that run such programs in child processes of a program whose library has a root
    // already. Put back when the object goes away.
    void make_current() const;

  private:
    std::string root_;
    int owner_ = 0;  // the process that made the root and removes it
    std::vector<std::string> saved_environment_;  // "NAME=value" each, as found
    std::unique_ptr<al_env_cache> saved_cache_;
};

// A test fixture that owns a KhuRoot.
class KhuTest : public ::testing::Test {
  protected:
    KhuRoot khu;
};

// Points KHU_REGISTRY back at the test program's own temporary registry store (made at start-up
// when KHU_REGISTRY was unset); for fixtures that point it elsewhere for a while.
void restore_test_registry();
// True when this process made its own temporary registry store at start-up.
bool test_registry_made_here();

// Reads a whole file by absolute path ("" when missing).
std::string read_file(const std::string &path);
// Writes a whole file by absolute path, creating its directories.
void write_file(const std::string &path, const std::string &content);
// Creates every missing directory of a path.
void make_dirs(const std::string &path);

}  // namespace zdbtest
