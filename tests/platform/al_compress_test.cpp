// Compressing and expanding .Z files: the format against the system's own compress, uncompress
// and gzip, the file list with its options, and damaged input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/al_compress.h"
#include "platform/al_resource.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_stream.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_khu.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

// ---- inputs ----

// Text of words drawn from a small vocabulary: compresses well, fills the table at every width.
std::string word_text(size_t size, unsigned seed) {
    // The fixed seed gives the same text on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        std::string w;
        // Words have 2 to 9 letters, drawn from 'a' to 'l'.
        const int n = 2 + static_cast<int>(rng() % 8);
        for (int k = 0; k < n; ++k) w += static_cast<char>('a' + rng() % 12);
        words.push_back(w);
    }
    std::string text;
    while (text.size() < size) text += words[rng() % words.size()] + (rng() % 9 == 0 ? "\n" : " ");
    // The loop stops only after a whole word has passed the size, so the text is cut to the exact
    // length that callers count on.
    text.resize(size);
    return text;
}

// Bytes with no pattern to exploit, repeatable through the seed; each takes the low eight bits of
// one draw.
std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto &c : s) c = static_cast<char>(rng());
    return s;
}

// Text whose statistics change every 40,000 bytes, so that block mode clears the table.
std::string shifting_text(size_t size) {
    std::string text;
    // Each part has its own seed and so its own vocabulary, which makes the strings learned from
    // the part before nearly useless. A size of 300,000 takes eight parts, the last one cut short.
    for (unsigned part = 0; text.size() < size; ++part) text += word_text(40000, 100 + part);
    text.resize(size);
    return text;
}

// ---- the codec on memory ----

std::string stream_bytes(al_stream *s) {
    // Copies what has been written to a memory stream so far. The callers do this before sclose,
    // while the stream still holds its buffer.
    void *data = nullptr;
    int length = 0;
    smem_buffer(s, &data, &length);
    return std::string(static_cast<const char *>(data), static_cast<size_t>(length));
}

// Compresses `input` with the options word; the result code goes to *rc.
std::string compress_bytes(const std::string &input, int options, int *rc, int64_t hint = -1) {
    // The input stream is opened on this copy, which therefore has to live until the stream is
    // closed.
    std::string copy = input;
    al_stream *in = smem_open(copy.data(), static_cast<int>(copy.size()), "rb");
    al_stream *out = smem_open_growable(4096, "wb", 0);
    *rc = al_lzw_compress(in, out, options, hint, nullptr);
    std::string z = stream_bytes(out);
    sclose(in);
    sclose(out);
    return z;
}

// Expands .Z bytes (with the header, or without when the options say so).
std::string expand_bytes(const std::string &z, int options, int *rc) {
    std::string copy = z;
    al_stream *in = smem_open(copy.data(), static_cast<int>(copy.size()), "rb");
    al_stream *out = smem_open_growable(4096, "wb", 0);
    *rc = (options & AL_COMPRESS_NO_HEADER) ? 0 : read_header(in, "memory", &options);
    // Width and block mode are by now those of the header, if one was read; read_header has put
    // them into the local options. Without a header the caller's own must match those used for
    // compressing. A refused header skips the decoding.
    if (*rc == 0) *rc = al_lzw_expand(in, out, options, nullptr);
    // Taken after a failure too, so the caller gets whatever was expanded before the error and
    // must look at *rc first.
    std::string plain = stream_bytes(out);
    sclose(in);
    sclose(out);
    return plain;
}

// ---- peers ----

// The path of a program on PATH, or "".
std::string find_program(const char *name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes the size itself so that an empty last piece, or an empty PATH, is
    // still looked at once; after any last piece start is size + 1 and the loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper it
// would leave only the helper while the test went on. The name must be a string literal, since it
// is joined to the literals beside it. The macro declares var for the rest of the test, so it
// cannot be the sole statement of an if.
#define REQUIRE_PROGRAM(var, name)                                    \
    const std::string var = find_program(name);                       \
    if (var.empty())                                                  \
    GTEST_SKIP() << "the system's " name                              \
                    " program is not installed (tools/setup_deps.sh " \
                    "installs it)"

// ---- the file fixture ----

class Compress : public KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        // The captured log is shared by the whole process, so text from an earlier case would
        // otherwise satisfy logged().
        captured_log().clear();
        log_set_log_hook(capture_log_message);
        dir = khu.at("tmp/z");
        make_dirs(dir);
    }
    // Takes the hook out again so that later tests in this process do not log into the capture.
    void TearDown() override { log_set_log_hook(nullptr); }

    std::string file(const std::string &name) const { return dir + "/" + name; }
    bool exists(const std::string &name) const { return access(file(name).c_str(), F_OK) == 0; }
    // Searches everything logged since SetUp, so after several runs in one case it does not tell
    // which run wrote the text.
    bool logged(const std::string &text) const {
        return captured_log().find(text) != std::string::npos;
    }
    // Calls process_compress_filelist the way a program does and returns its code. Mode 0
    // compresses and AL_COMPRESS_MODE_EXPAND expands; without a confirm function nobody is asked.
    int run(const std::vector<std::string> &names, int mode, int options,
            al_compress_confirm_fn confirm = nullptr) {
        // The list takes pointers to writable characters, so it points into these copies, which
        // live until the call returns.
        std::vector<std::string> copies = names;
        std::vector<char *> list;
        for (auto &n : copies) list.push_back(n.data());
        // The list carries no count; the null pointer ends it.
        list.push_back(nullptr);
        return process_compress_filelist(list.data(), mode, options, confirm);
    }

    std::string dir;
};

// ---- format ----

TEST(CompressFormat, HeaderCarriesMagicWidthAndBlockMode) {
    struct Case {
        int options;
        // The header's third byte: the width in the low five bits and 0x80 for block mode, so 12
        // bits with block mode give 0x0c | 0x80 = 0x8c.
        unsigned char flags;
    } cases[] = {
        {16 | AL_COMPRESS_BLOCK, 0x90},
        {12 | AL_COMPRESS_BLOCK, 0x8c},
        {16, 0x10},
        {8 | AL_COMPRESS_BLOCK, 0x89},   // below 9 becomes 9
        {20 | AL_COMPRESS_BLOCK, 0x90},  // above 16 becomes 16
        {0, 0x09},
    };
    for (const auto &c : cases) {
        int rc = -1;
        const std::string z = compress_bytes("abcabcabc", c.options, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_GE(z.size(), 3u);
        EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x9d);
        EXPECT_EQ(static_cast<unsigned char>(z[2]), c.flags) << "options " << c.options;
    }
}

// With nothing to encode no code is written, and the three bytes alone must expand to nothing
// without an error.
TEST(CompressFormat, EmptyInputIsTheHeaderAlone) {
    int rc = -1;
    const std::string z = compress_bytes("", AL_COMPRESS_DEFAULT_OPTIONS, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(z, std::string("\x1f\x9d\x90", 3));
    EXPECT_EQ(expand_bytes(z, 0, &rc), "");
    EXPECT_EQ(rc, 0);
}

TEST(CompressFormat, RoundTripsAtEveryWidthWithAndWithoutBlockMode) {
    const std::string inputs[] = {
        "a",
        "abababababababababab",
        std::string(300000, 'x'),  // long runs: strings grow by one byte per code
        word_text(200000, 1),
        shifting_text(400000),   // the table is cleared in block mode
        random_bytes(70000, 2),  // fills the table with little gain
    };
    // Small widths fill the table early and large ones late or not at all, so the inputs meet a
    // full table at different points, both with clearing and without it.
    for (int bits = 9; bits <= 16; ++bits) {
        for (int block : {0, AL_COMPRESS_BLOCK}) {
            for (const auto &input : inputs) {
                int rc = -1;
                const std::string z = compress_bytes(input, bits | block, &rc);
                ASSERT_EQ(rc, 0);
                // The options are 0, so the width and the block mode can come only from the
                // header.
                const std::string back = expand_bytes(z, 0, &rc);
                ASSERT_EQ(rc, 0) << "bits " << bits << " block " << block;
                // The strings are compared inside ASSERT_TRUE so that a failure prints the
                // settings and not hundreds of thousands of bytes.
                ASSERT_TRUE(back == input)
                    << "bits " << bits << " block " << block << " size " << input.size();
            }
        }
    }
}

TEST(CompressFormat, OutputDoesNotDependOnTheHashSize) {
    // An input that grows past the size the table was sized for moves into a larger table;
    // what is written must be the same as with the largest table from the start.
    const std::string input = word_text(300000, 3);
    int rc1 = -1, rc2 = -1;
    // The hint of 100 bytes is far below the real 300,000, which forces the move to a larger table
    // on the way; -1 stands for an unknown size.
    const std::string sized_small = compress_bytes(input, AL_COMPRESS_DEFAULT_OPTIONS, &rc1, 100);
    const std::string sized_large = compress_bytes(input, AL_COMPRESS_DEFAULT_OPTIONS, &rc2, -1);
    ASSERT_EQ(rc1, 0);
    ASSERT_EQ(rc2, 0);
    EXPECT_TRUE(sized_small == sized_large);
    // The pairs sit on both sides of a step: 4095 still gets 5003 while 4096 gets 9001, and 46999
    // is the last size below the largest table. An unknown size gets the largest.
    EXPECT_EQ(al_compress_hash_size(4095), 5003);
    EXPECT_EQ(al_compress_hash_size(4096), 9001);
    EXPECT_EQ(al_compress_hash_size(32767), 35023);
    EXPECT_EQ(al_compress_hash_size(46999), 50021);
    EXPECT_EQ(al_compress_hash_size(47000), AL_COMPRESS_HASH_MAX);
    EXPECT_EQ(al_compress_hash_size(-1), AL_COMPRESS_HASH_MAX);
}

TEST(CompressFormat, NoHeaderOptionDecodesBareCodes) {
    const std::string input = word_text(50000, 4);
    int rc = -1;
    const std::string z = compress_bytes(input, 12 | AL_COMPRESS_BLOCK, &rc);
    ASSERT_EQ(rc, 0);
    // Drops the three header bytes. Width and block mode are lost with them, so the call below has
    // to repeat the values used for compressing.
    const std::string bare = z.substr(3);
    EXPECT_TRUE(expand_bytes(bare, 12 | AL_COMPRESS_BLOCK | AL_COMPRESS_NO_HEADER, &rc) == input);
    EXPECT_EQ(rc, 0);
}

TEST(CompressFormat, DamagedCodesAreRefusedNeverFollowed) {
    // Codes of 9 bits packed by hand: 'a', then 300 while the next free entry is 257.
    auto pack = [](std::vector<int> codes, unsigned char flags) {
        std::string z("\x1f\x9d", 2);
        z += static_cast<char>(flags);
        uint32_t acc = 0;
        int bits = 0;
        for (int c : codes) {
            // Codes are packed from the lowest bit up. 'a' (0x61) and 300 (0x12c) become the bytes
            // 61 58 02: the ninth bit of 'a' is 0 and shares the second byte with the low seven
            // bits of 300.
            acc |= static_cast<uint32_t>(c) << bits;
            for (bits += 9; bits >= 8; bits -= 8, acc >>= 8) z += static_cast<char>(acc & 0xff);
        }
        // The bits left over go out as a last byte, filled up with zeros.
        if (bits > 0) z += static_cast<char>(acc & 0xff);
        return z;
    };
    // The accepted rows follow from how entries grow. After 'a' the next free entry, 257, can only
    // be "a" plus its own first letter, "aa", so the output is "aaa". After 'a' and 'b' the first
    // entry is "ab", giving "abab"; its number is 257 in block mode, where 256 is the clear code,
    // and 256 otherwise.
    struct Case {
        const char *what;
        std::vector<int> codes;
        unsigned char flags;
        int rc;
        const char *plain;  // for rc 0
    } cases[] = {
        {"code past the next free entry", {'a', 300}, 0x90, AL_COMPRESS_ERR_CORRUPT, nullptr},
        {"first code is not a byte", {300}, 0x90, AL_COMPRESS_ERR_CORRUPT, nullptr},
        {"first code is the clear code", {256}, 0x90, AL_COMPRESS_ERR_CORRUPT, nullptr},
        {"the next free entry itself", {'a', 257}, 0x90, 0, "aaa"},
        {"256 is an entry without block mode", {'a', 'b', 256}, 0x10, 0, "abab"},
        {"257 is the first entry in block mode", {'a', 'b', 257}, 0x90, 0, "abab"},
    };
    for (const auto &c : cases) {
        int rc = -1;
        const std::string plain = expand_bytes(pack(c.codes, c.flags), 0, &rc);
        EXPECT_EQ(rc, c.rc) << c.what;
        // For refused input only the code is compared; those rows have no expected text, and their
        // null pointer must not reach the comparison.
        if (c.rc == 0) {
            EXPECT_EQ(plain, c.plain) << c.what;
        }
    }
    // Random bytes behind a valid header: every outcome is an answer, never a stray read.
    for (unsigned seed = 0; seed < 200; ++seed) {
        // The flag byte runs from 0x89 to 0x90, which is block mode with each width from 9 to 16,
        // and the length changes with the seed as well.
        std::string z = std::string("\x1f\x9d", 2) + static_cast<char>(0x89 + seed % 8) +
                        random_bytes(2000 + seed * 7, seed);
        int rc = -1;
        expand_bytes(z, 0, &rc);
        EXPECT_TRUE(rc == 0 || rc == AL_COMPRESS_ERR_CORRUPT) << "seed " << seed;
    }
}

TEST(CompressFormat, HeaderChecks) {
    struct Case {
        std::string bytes;
        int rc;
    } cases[] = {
        {std::string("\x1f\x9d\x90", 3), 0},
        {std::string("\x1f\x8b\x08", 3), AL_COMPRESS_ERR_FORMAT},  // a gzip file
        {std::string("\x1f\x9d", 2), AL_COMPRESS_ERR_FORMAT},      // cut short
        {std::string("\x1f\x9d\x88", 3), AL_COMPRESS_ERR_FORMAT},  // width below 9
        {std::string("\x1f\x9d\x11", 3), 0},                       // 17: for the caller to refuse
    };
    for (const auto &c : cases) {
        std::string copy = c.bytes;
        al_stream *s = smem_open(copy.data(), static_cast<int>(copy.size()), "rb");
        // Starts with width 12 and one unrelated bit. A good header must replace the width and set
        // or leave off block mode without disturbing that bit.
        int options = 0x40 | 12;
        EXPECT_EQ(read_header(s, "h.Z", &options), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(options & AL_COMPRESS_BITS_MASK, copy[2] & 0x1f);
            EXPECT_EQ(options & AL_COMPRESS_BLOCK, copy[2] & 0x80);
            EXPECT_EQ(options & 0x40, 0x40);  // other options stay
        }
        sclose(s);
    }
}

// The dump goes to standard error, so both directions run in a child whose error output is
// captured.
TEST(CompressFormat, DebugDumpListsTheCodes) {
    const ChildResult r = run_in_child([] {
        int rc = -1;
        const std::string z =
            compress_bytes("abababab", 16 | AL_COMPRESS_BLOCK | AL_COMPRESS_DEBUG, &rc);
        const std::string back = expand_bytes(z, AL_COMPRESS_DEBUG, &rc);
        // _Exit does not flush the stdio buffers, so output still held there would be lost without
        // this.
        std::fflush(nullptr);
        std::_Exit(rc == 0 && back == "abababab" ? 0 : 1);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    // a, b, ab (257), aba (259), b - once written, once read.
    const std::string codes = "   97    98   257   259    98 ";
    const size_t first = r.err.find(codes);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(codes, first + 1), std::string::npos) << r.err;
}

// ---- the system's programs ----

TEST(CompressPeers, SystemUncompressAndGzipReadOurOutput) {
    REQUIRE_PROGRAM(compress, "compress");
    REQUIRE_PROGRAM(gzip, "gzip");
    KhuRoot root;
    // The changing vocabulary is there to make block mode clear its table, so the other programs
    // must follow the clear code too.
    const std::string input = shifting_text(300000);
    for (int bits = 9; bits <= 16; ++bits) {
        for (int block : {0, AL_COMPRESS_BLOCK}) {
            int rc = -1;
            const std::string path = root.at("peer.Z");
            write_file(path, compress_bytes(input, bits | block, &rc));
            ASSERT_EQ(rc, 0);
            // With -dc the program writes to standard output and leaves the file, which gzip then
            // reads in turn.
            const ChildResult u = run_program({compress, "-dc", path});
            EXPECT_TRUE(u.exited && u.exit_code == 0 && u.out == input)
                << "uncompress, bits " << bits << " block " << block << ": " << u.err;
            const ChildResult g = run_program({gzip, "-dc", path});
            EXPECT_TRUE(g.exited && g.exit_code == 0 && g.out == input)
                << "gzip -d, bits " << bits << " block " << block << ": " << g.err;
        }
    }
}

TEST(CompressPeers, FilesOfSystemCompressExpandHere) {
    REQUIRE_PROGRAM(compress, "compress");
    KhuRoot root;
    const std::string input = shifting_text(300000);
    // With 9 bits the system's compress stays at 9 bits once its table is full, which neither
    // its own uncompress nor gzip reads back (they go on to 10 bits there, as we do); so the
    // 9-bit file is kept small enough for the table not to fill. Its files without block mode
    // (-C) are read back by neither of them at all, so they are no yardstick either.
    const std::string small = word_text(200, 9);
    const std::string path = root.at("in");
    for (int bits = 9; bits <= 16; ++bits) {
        const std::string &plain = bits == 9 ? small : input;
        write_file(path, plain);
        const ChildResult made = run_program({compress, "-c", "-b", std::to_string(bits), path});
        ASSERT_TRUE(made.exited && made.exit_code == 0) << made.err;
        // Makes sure the system's program really used the width asked for, in block mode;
        // otherwise the loop would not test what it names.
        ASSERT_EQ(static_cast<unsigned char>(made.out.at(2)), 0x80 | bits);
        int rc = -1;
        const std::string back = expand_bytes(made.out, 0, &rc);
        EXPECT_EQ(rc, 0) << "bits " << bits;
        EXPECT_TRUE(back == plain) << "bits " << bits;
    }
}

// ---- files ----

TEST_F(Compress, CompressesAFileAndReplacesItKeepingModeAndTimes) {
    const std::string input = word_text(100000, 5);
    write_file(file("doc"), input);
    // The mode and the times below are unlike those a newly created file would normally get, so
    // finding them on doc.Z shows they were carried over.
    chmod(file("doc").c_str(), 0640);
    // The first entry is the access time, the second the modification time; only the latter is
    // checked, since reading a file may change the former.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file("doc").c_str(), times, 0), 0);

    ASSERT_EQ(run({file("doc")}, 0, AL_COMPRESS_DEFAULT_OPTIONS), 0) << captured_log();
    EXPECT_FALSE(exists("doc"));
    ASSERT_TRUE(exists("doc.Z"));
    struct stat st;
    ASSERT_EQ(stat(file("doc.Z").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(read_file(file("doc.Z")).substr(0, 3), std::string("\x1f\x9d\x90", 3));

    // Expanding by either name gives the file back and removes the .Z.
    ASSERT_EQ(run({file("doc")}, AL_COMPRESS_MODE_EXPAND, AL_COMPRESS_DEFAULT_OPTIONS), 0)
        << captured_log();
    // The name given was "doc" although only doc.Z existed: the suffix is added when looking for
    // the input, and the input goes once the output stands.
    EXPECT_FALSE(exists("doc.Z"));
    EXPECT_TRUE(read_file(file("doc")) == input);
    ASSERT_EQ(stat(file("doc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);

    // Compresses again to have a file to rename. The lower-case suffix of DOC.z must be recognised
    // too and taken off, giving DOC.
    ASSERT_EQ(run({file("doc")}, 0, AL_COMPRESS_DEFAULT_OPTIONS), 0);
    ASSERT_EQ(rename(file("doc.Z").c_str(), file("DOC.z").c_str()), 0);
    ASSERT_EQ(run({file("DOC.z")}, AL_COMPRESS_MODE_EXPAND, AL_COMPRESS_DEFAULT_OPTIONS), 0);
    EXPECT_TRUE(read_file(file("DOC")) == input);
}

TEST_F(Compress, NamesAreUnquotedAndTheirVariablesExpanded) {
    write_file(file("quoted"), word_text(20000, 6));
    setenv("ZDB_TEST_ZDIR", dir.c_str(), 1);
    // The name still carries its double quotes and the variable, so it reaches the file only if
    // both are resolved by the call.
    EXPECT_EQ(run({"\"${ZDB_TEST_ZDIR}/quoted\""}, 0, AL_COMPRESS_DEFAULT_OPTIONS), 0)
        << captured_log();
    EXPECT_TRUE(exists("quoted.Z"));
    // With the variable gone the name cannot be expanded. The file counts as one that cannot be
    // opened, and doc names on disk are left alone.
    unsetenv("ZDB_TEST_ZDIR");
    EXPECT_EQ(
        run({"${ZDB_TEST_ZDIR}/quoted"}, AL_COMPRESS_MODE_EXPAND, AL_COMPRESS_DEFAULT_OPTIONS),
        AL_COMPRESS_ERR_OPEN);
    EXPECT_TRUE(logged("Unable to expand ${ZDB_TEST_ZDIR}/quoted")) << captured_log();
    EXPECT_TRUE(exists("quoted.Z"));
}

TEST_F(Compress, DamagedInputIsReportedAndKept) {
    const std::string input = word_text(50000, 7);
    int rc = -1;
    std::string z = compress_bytes(input, AL_COMPRESS_DEFAULT_OPTIONS, &rc);
    ASSERT_EQ(rc, 0);
    // The codes begin after three header bytes and are 9 bits wide here. These two bytes set bits
    // 296 to 311 of them, so the 34th code, bits 297 to 305, becomes 511 while the table has not
    // reached 300.
    z[40] = static_cast<char>(0xff);  // a code far past the table
    z[41] = static_cast<char>(0xff);
    write_file(file("bad.Z"), z);
    write_file(file("plain.Z"), "just text, not compressed");

    EXPECT_EQ(
        run({file("bad.Z"), file("plain")}, AL_COMPRESS_MODE_EXPAND, AL_COMPRESS_DEFAULT_OPTIONS),
        AL_COMPRESS_ERR_CORRUPT);  // the first error; the second file is tried too
    EXPECT_TRUE(logged("corrupt input")) << captured_log();
    EXPECT_TRUE(logged(file("plain.Z") + ": not in compressed format")) << captured_log();
    // A failed expansion must leave the damaged file byte for byte as it was and no partial output
    // under the plain name.
    EXPECT_TRUE(read_file(file("bad.Z")) == z);
    EXPECT_FALSE(exists("bad"));
    EXPECT_TRUE(exists("plain.Z"));
    EXPECT_FALSE(exists("plain"));

    // With the no-header option the magic is not looked for: the file decodes as codes.
    write_file(file("bare.Z"), z.substr(3, 30));
    // The 30 bytes written come from before the damage at byte 40, so they hold only good codes:
    // 240 bits, or 26 whole codes of 9 bits. Width and block mode come from the options.
    EXPECT_EQ(run({file("bare")}, AL_COMPRESS_MODE_EXPAND,
                  AL_COMPRESS_DEFAULT_OPTIONS | AL_COMPRESS_NO_HEADER),
              0)
        << captured_log();
    // The cut falls at no particular place in the text, so the output is compared with a beginning
    // of the input of the same length. The next check keeps an empty result from passing.
    EXPECT_EQ(read_file(file("bare")), input.substr(0, read_file(file("bare")).size()));
    EXPECT_FALSE(read_file(file("bare")).empty());
}

TEST_F(Compress, TooManyBitsIsRefusedOnStandardError) {
    // The flag byte 0x91 is block mode with width 17, and the code after it is a plain 'A', so the
    // width alone is the reason to refuse. The explicit length keeps the zero byte at the end.
    write_file(file("wide.Z"), std::string("\x1f\x9d\x91\x41\x00", 5));
    const ChildResult r = run_in_child([&] {
        // The return code travels to the parent as the child's exit status.
        std::_Exit(run({file("wide.Z")}, AL_COMPRESS_MODE_EXPAND, AL_COMPRESS_DEFAULT_OPTIONS));
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, AL_COMPRESS_ERR_BITS);
    EXPECT_NE(r.err.find(file("wide.Z") + ": compressed with 17 bits, can only handle 16 bits\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(exists("wide.Z"));
    EXPECT_FALSE(exists("wide"));
}

TEST_F(Compress, OutputThatDoesNotShrinkIsDropped) {
    const std::string noise = random_bytes(5000, 8);
    write_file(file("noise"), noise);
    const ChildResult r = run_in_child([&] {
        std::_Exit(run({file("noise")}, 0, AL_COMPRESS_DEFAULT_OPTIONS | AL_COMPRESS_VERBOSE));
    });
    // Giving up on a file that would grow is no error: the run returns 0 and the original stays.
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    // The count is the size of the input, and the minus sign says that the output came out larger.
    EXPECT_NE(r.err.find(file("noise") + ": count: 5000, ratio: -"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" -- file unchanged\n"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(file("noise")) == noise);
    EXPECT_FALSE(exists("noise.Z"));
}

// Counts the calls of both answer functions, so a test can tell whether it was asked and not only
// what came of it. It is reset by the test that uses it.
int g_asked = 0;
int answer_no(const char *) {
    ++g_asked;
    return 'N';
}
int answer_yes(const char *) {
    ++g_asked;
    return 'y';
}

TEST_F(Compress, ConfirmationDecidesUnlessForced) {
    const std::string input = word_text(20000, 10);
    write_file(file("keep"), input);
    write_file(file("keep.Z"), "older");
    g_asked = 0;
    // The older keep.Z stands in the way, so the question is put. A "no" is not an error: the
    // result is 0 and both files stay as they were.
    EXPECT_EQ(run({file("keep")}, 0, AL_COMPRESS_DEFAULT_OPTIONS, answer_no), 0);
    EXPECT_EQ(g_asked, 1);
    EXPECT_EQ(read_file(file("keep.Z")), "older");
    EXPECT_TRUE(exists("keep"));

    // With "yes" the older keep.Z is replaced, and the input is removed as in an ordinary run.
    EXPECT_EQ(run({file("keep")}, 0, AL_COMPRESS_DEFAULT_OPTIONS, answer_yes), 0);
    EXPECT_EQ(g_asked, 2);
    EXPECT_FALSE(exists("keep"));

    EXPECT_EQ(run({file("keep")}, AL_COMPRESS_MODE_EXPAND,
                  AL_COMPRESS_DEFAULT_OPTIONS | AL_COMPRESS_FORCE, answer_no),
              0);
    EXPECT_EQ(g_asked, 2);  // not asked when forced
    EXPECT_TRUE(read_file(file("keep")) == input);
}

TEST_F(Compress, StandardOutputLeavesTheInput) {
    const std::string input = word_text(30000, 11);
    write_file(file("out"), input);
    // A child is used so that the compressed bytes on standard output can be collected; they are
    // expanded below to prove that nothing else was mixed in.
    const ChildResult r = run_in_child([&] {
        std::_Exit(run({file("out")}, 0, AL_COMPRESS_DEFAULT_OPTIONS | AL_COMPRESS_STDOUT));
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_TRUE(read_file(file("out")) == input);
    EXPECT_FALSE(exists("out.Z"));
    int rc = -1;
    EXPECT_TRUE(expand_bytes(r.out, 0, &rc) == input);
    EXPECT_EQ(rc, 0);
}

TEST_F(Compress, NoListWorksFromStandardInputToStandardOutput) {
    const std::string input = word_text(60000, 12);
    write_file(file("stdin"), input);
    // Runs the call in a child whose standard input is the given file and returns what it wrote to
    // standard output. The null list, as opposed to an empty one, is what selects the two standard
    // streams.
    auto through = [&](const std::string &from, int mode) {
        return run_in_child([&] {
            const int fd = open(from.c_str(), O_RDONLY);
            dup2(fd, STDIN_FILENO);
            close(fd);
            std::_Exit(
                process_compress_filelist(nullptr, mode, AL_COMPRESS_DEFAULT_OPTIONS, nullptr));
        });
    };
    const ChildResult packed = through(file("stdin"), 0);
    ASSERT_TRUE(packed.exited && packed.exit_code == 0) << packed.err;
    EXPECT_EQ(packed.out.substr(0, 3), std::string("\x1f\x9d\x90", 3));
    // The packed output becomes the input of the second pass, so the two directions are checked
    // against each other.
    write_file(file("stdin.Z"), packed.out);
    const ChildResult unpacked = through(file("stdin.Z"), AL_COMPRESS_MODE_EXPAND);
    ASSERT_TRUE(unpacked.exited && unpacked.exit_code == 0) << unpacked.err;
    EXPECT_TRUE(unpacked.out == input);
}

TEST_F(Compress, FailedWriteKeepsTheInput) {
    // Writes to /dev/full fail as on a full disk. Systems without this device skip the case.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string input = word_text(200000, 13);
    write_file(file("full"), input);
    const ChildResult r = run_in_child([&] {
        // Only the child's standard output is redirected; the parent goes on reporting as usual.
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        std::_Exit(run({file("full")}, 0, AL_COMPRESS_DEFAULT_OPTIONS | AL_COMPRESS_STDOUT));
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, AL_COMPRESS_ERR_WRITE);
    EXPECT_TRUE(read_file(file("full")) == input);
}

TEST_F(Compress, CopystatRemovesTheInputOnlyWhenItCanReadIt) {
    write_file(file("a"), "a");
    write_file(file("a.Z"), "z");
    // With the standard output option there is no file that replaces the input, so the input must
    // stay.
    EXPECT_EQ(copystat(AL_COMPRESS_STDOUT, file("a").c_str(), file("a.Z").c_str()), 0);
    EXPECT_TRUE(exists("a"));
    // Without that option the input is removed. The contents do not matter here: "z" is no
    // compressed data, and the call succeeds all the same.
    EXPECT_EQ(copystat(0, file("a").c_str(), file("a.Z").c_str()), 0);
    EXPECT_FALSE(exists("a"));
    // The input is gone since the call before, so its mode and times cannot be read. That gives an
    // error, and the output is kept.
    EXPECT_EQ(copystat(0, file("a").c_str(), file("a.Z").c_str()), AL_COMPRESS_ERR_OPEN);
    EXPECT_TRUE(logged("Cannot get file statistics on: " + file("a"))) << captured_log();
    EXPECT_TRUE(exists("a.Z"));
}

TEST_F(Compress, MissingInputGivesOpenError) {
    EXPECT_EQ(run({file("none")}, 0, AL_COMPRESS_DEFAULT_OPTIONS), AL_COMPRESS_ERR_OPEN);
    EXPECT_TRUE(logged("Could not open " + file("none") + ". Skipping file")) << captured_log();
    // No file may be left as the current one once the run is over.
    EXPECT_EQ(al_compress_current_file(), nullptr);
}

// ---- the command line ----

TEST(CompressArguments, OptionsAndNames) {
    struct Case {
        std::vector<const char *> args;
        int rc;
        // The width is in the low bits and the flags are added to it, so the default is 0x90: 16
        // bits and block mode. For "-dc x -C" the 0x80 is gone and 0x400 added, with mode 1.
        int options;
        int mode;
        std::vector<std::string> names;
        // What the message must begin with. An empty string accepts any message; a null pointer
        // asks only that there is one.
        const char *message;
    } cases[] = {
        {{}, 0, 0x90, 0, {}, ""},
        {{"a", "b"}, 0, 0x90, 0, {"a", "b"}, ""},
        {{"-b8", "a"}, 0, 0x89, 0, {"a"}, ""},
        {{"-b20", "a"}, 0, 0x90, 0, {"a"}, ""},
        {{"-b", "12", "a"}, 0, 0x8c, 0, {"a"}, ""},
        {{"-db12", "a"}, 0, 0x8c, 1, {"a"}, ""},
        {{"-dc", "x", "-C"}, 0, 0x410, 1, {"x"}, ""},
        {{"-D"}, 0, 0x990, 0, {}, ""},
        {{"-u", "-q", "-fn"}, 0, 0x2d0, 0, {}, ""},
        {{"-F"}, 0, 0xd0, 0, {}, ""},
        {{"-b"}, 1, 0x90, 0, {}, "Missing maxbits\n"},
        {{"-b", "x"}, 1, 0x90, 0, {}, "Missing maxbits\n"},
        {{"-dx", "a"}, 1, 0x90, 1, {}, "Unknown flag: 'x'; "},
        {{"-V", "a"}, 1, 0x90, 0, {}, nullptr},
        {{"-h"}, 1, 0x90, 0, {}, "Usage: "},
    };
    for (const auto &c : cases) {
        std::vector<char *> argv{const_cast<char *>("compress")};
        for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
        // Ends argv as main receives it; the null pointer is not part of the count passed below.
        argv.push_back(nullptr);
        // A pointer that is neither null nor usable, and -1 for the numbers: the parser has to set
        // all three even when it fails, or the checks below would not hold.
        char **files = reinterpret_cast<char **>(1);
        int options = -1, mode = -1;
        char message[AL_COMPRESS_MESSAGE_MAX];
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(parse_compress_arguments(static_cast<int>(argv.size() - 1), argv.data(), &files,
                                           &options, &mode, message),
                  c.rc)
            << what;
        EXPECT_EQ(options, c.options) << what;
        EXPECT_EQ(mode, c.mode) << what;
        std::vector<std::string> names;
        // A command line without names may leave the list null as well as empty, so both are
        // accepted.
        for (char **f = files; f != nullptr && *f != nullptr; ++f) names.push_back(*f);
        EXPECT_EQ(names, c.names) << what;
        if (c.message != nullptr) {
            EXPECT_EQ(std::string(message).rfind(c.message, 0), 0u) << what << ": " << message;
        } else {
            EXPECT_NE(message[0], '\0') << what;
        }
        // The list belongs to the caller, which releases it after each case, whether or not the
        // parsing succeeded.
        al_free(files);
    }
}

}  // namespace
