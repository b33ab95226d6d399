// A temporary installation root for one test: created with log/, tmp/ and lib/, pointed at by KHU
// (and KHU_TMP, KHU_LOG unset), and removed with everything in it when the object goes away.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

  private:
    std::string root_;
    int owner_ = 0;  // the process that made the root and removes it
    std::string saved_khu_;
    bool had_khu_ = false;
};

// A test fixture that owns a KhuRoot.
class KhuTest : public ::testing::Test {
  protected:
    KhuRoot khu;
};

// Points KHU_REGISTRY back at the test program's own temporary registry store (made at start-up
// when KHU_REGISTRY was unset); for fixtures that point it elsewhere for a while.
void restore_test_registry();

// Reads a whole file by absolute path ("" when missing).
std::string read_file(const std::string &path);
// Writes a whole file by absolute path, creating its directories.
void write_file(const std::string &path, const std::string &content);
// Creates every missing directory of a path.
void make_dirs(const std::string &path);

}  // namespace zdbtest
