// Compressing and expanding files in the .Z format: the command line, the file list, the header
// and finishing a pair of files. The codec itself is in al_lzw.cpp.
#include "platform/al_compress.h"
#include "platform/al_resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_fname.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_stream.h"

namespace {

// Turns a command line into options and a file list, then runs the LZW codec over each file or
// from standard input to standard output. The list and options from parse_compress_arguments go to
// process_compress_filelist, where a null list selects the standard streams. Each name passes
// through opening, the header check when expanding, an optional confirmation, the codec and an
// explicit close of the output. Only then does copystat pass on mode and times and remove the
// input, so a failure up to that point leaves the input in place.
constexpr char kSource[] = "al_compress";
constexpr char kSuffix[] = ".Z";
constexpr char kUsage[] = "Usage: compress [-dfvcVCDnq] [-b maxbits] [file ...]\n";
constexpr char kVersion[] = "LZW .Z compression: codes of 9 to 16 bits, block mode\n";

// Makes a file the compressor's current one (al_compress_current_file) for as long as it is
// worked on.
class CurrentFile {
  public:
    explicit CurrentFile(const std::string &name) { al_compress_set_current_file(name.c_str()); }
    CurrentFile(const CurrentFile &) = delete;
    CurrentFile &operator=(const CurrentFile &) = delete;
    // Clears the name instead of restoring an earlier one, so two of these must not be nested.
    ~CurrentFile() { al_compress_set_current_file(nullptr); }
};

// Closes a stream when it goes out of scope unless it was closed by hand.
class StreamHolder {
  public:
    explicit StreamHolder(al_stream *s = nullptr) : s_(s) {}
    StreamHolder(const StreamHolder &) = delete;
    StreamHolder &operator=(const StreamHolder &) = delete;
    // The result of the close is dropped here; an output must be closed by hand for lost bytes to
    // be noticed.
    ~StreamHolder() { close(); }
    al_stream *get() const { return s_; }
    void reset(al_stream *s) {
        close();
        s_ = s;
    }
    // 0, or -1 when the close lost bytes.
    int close() {
        if (s_ == nullptr) return 0;
        al_stream *s = s_;
        // Cleared before sclose, so a later close, or the destructor, finds null and cannot close
        // the stream twice.
        s_ = nullptr;
        return sclose(s);
    }

  private:
    al_stream *s_;
};

// A stream over a duplicate of a standard descriptor, so that closing it leaves the original.
al_stream *open_standard(int fd, const char *name) {
    // The 3 is the lowest descriptor number allowed for the copy, so it cannot land on 0, 1 or 2
    // even when one of those is closed.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return nullptr;
    al_stream *s = sopen_fd(name, copy);
    // Without a stream nothing else would close the copy.
    if (s == nullptr) ::close(copy);
    return s;
}

bool ends_with_suffix(const std::string &name) {
    const size_t n = name.size();
    // Both accepted endings are two characters long, like kSuffix, which lets process_one cut a
    // fixed two characters from the name.
    return n >= 2 && name[n - 2] == '.' && (name[n - 1] == 'Z' || name[n - 1] == 'z');
}

// The saving of compression in hundredths of a percent of the input.
void report_ratio(const al_lzw_counts &counts) {
    // Scaled before dividing to keep two decimals in integers: 1000 bytes in and 437 out give 563
    // * 10000 / 1000 = 5630, printed as 56.30%. An empty input counts as 0 and avoids a division
    // by zero.
    const int64_t saved = counts.in > 0 ? (counts.in - counts.out) * 10000 / counts.in : 0;
    const int64_t magnitude = saved < 0 ? -saved : saved;
    // The sign is printed apart from the digits because the whole part can be zero: 1000 in and
    // 1005 out give -50, and -50 / 100 alone would lose the minus of -0.50%.
    std::fprintf(stderr, "count: %ld, ratio: %s", static_cast<long>(counts.in),
                 saved < 0 ? "-" : "");
    std::fprintf(stderr, "%d.%02d%%", static_cast<int>(magnitude / 100),
                 static_cast<int>(magnitude % 100));
}

// Removes a file this module made; logs when that fails.
void remove_output(const char *name) {
    if (stream_remove(name) != 0)
        Log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "Failed to remove file: %s\n",
                 name);
}

// The header check of expanding: the header (unless the options say there is none) and its
// width. 0 with the header's width and mode in *options, or an error code.
int check_header(al_stream *in, const char *name, int *options) {
    // Without a header, the width and block mode already in the options stay in force for the
    // codec.
    if (*options & AL_COMPRESS_NO_HEADER) return 0;
    const int rc = read_header(in, name, options);
    if (rc != 0) return rc;
    const int bits = *options & AL_COMPRESS_BITS_MASK;
    // The header field has five bits and can hold up to 31, while read_header refuses only widths
    // below 9; 17 to 31 are caught here.
    if (bits > AL_COMPRESS_MAX_BITS) {
        std::fprintf(stderr, "%s: compressed with %d bits, can only handle %d bits\n", name, bits,
                     AL_COMPRESS_MAX_BITS);
        return AL_COMPRESS_ERR_BITS;
    }
    return 0;
}

// Runs the codec between two open streams.
int run_codec(bool expand, al_stream *in, al_stream *out, int options, int64_t size,
              al_lzw_counts *counts) {
    // The size is only a hint for the compressor's hash table and is not used when expanding.
    return expand ? al_lzw_expand(in, out, options, counts)
                  : al_lzw_compress(in, out, options, size, counts);
}

// Logs a failed codec run on `name`; `err` is errno as the codec left it.
void report_codec_error(int rc, const char *name, int err) {
    if (rc == AL_COMPRESS_ERR_WRITE) {
        Log_mesg(kSource, __LINE__, "process_compress_filelist", 0,
                 "An error occured when writing to output stream\n");
    } else if (rc == AL_COMPRESS_ERR_CORRUPT) {
        Log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "%s: corrupt input\n", name);
    } else {
        // Takes every remaining code, lack of memory included, so the errno text describes a read
        // error only when there was one.
        Log_mesg(kSource, __LINE__, "process_compress_filelist", 0,
                 "Error in reading %s. errno = %d (%s)\n", name, err, std::strerror(err));
    }
}

// The standard input to the standard output.
int process_standard(bool expand, int options) {
    StreamHolder in(open_standard(STDIN_FILENO, "stdin"));
    if (in.get() == nullptr) {
        Log_mesg(kSource, __LINE__, "process_compress_filelist", 0,
                 "Failed to open input stream stdin.\n");
        return AL_COMPRESS_ERR_OPEN;
    }
    StreamHolder out(open_standard(STDOUT_FILENO, "stdout"));
    if (out.get() == nullptr) {
        Log_mesg(kSource, __LINE__, "process_compress_filelist", 0,
                 "Failed to open input stream stdout.\n");
        return AL_COMPRESS_ERR_OPEN;
    }
    CurrentFile current("stdin");
    if (expand) {
        const int rc = check_header(in.get(), "stdin", &options);
        if (rc != 0) return rc;
    }
    al_lzw_counts counts{};
    int rc = run_codec(expand, in.get(), out.get(), options, -1, &counts);
    // Saved at once, because closing the output may overwrite errno before the error is reported.
    const int err = errno;
    // Buffered bytes may reach the descriptor only at the close, so a run that succeeded can still
    // become a write error here. An earlier codec error keeps precedence.
    if (out.close() != 0 && rc == 0) rc = AL_COMPRESS_ERR_WRITE;
    if (rc != 0) report_codec_error(rc, "stdin", err);
    return rc;
}

// One name of the list.
int process_one(const char *given, bool expand, int options, al_compress_confirm_fn confirm) {
    std::string name = given;
    // The length test keeps a name that is a single quote character from being taken as a pair.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    char expanded[EXPAND_PATH_MAX];
    if (expand_path_vars(expanded, name.c_str()) == 0) {
        Log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "Unable to expand %s\n",
                 name.c_str());
        return AL_COMPRESS_ERR_OPEN;
    }
    std::string input = expanded;
    std::string output;
    if (expand) {
        // With expansion on, "a" reads "a.Z" and writes "a"; "a.z" is read as it stands and also
        // writes "a". After this line the name has at least two characters, so the subtraction
        // below cannot wrap.
        if (!ends_with_suffix(input)) input += kSuffix;
        output = input.substr(0, input.size() - 2);
    } else {
        output = input + kSuffix;
    }
    const bool to_stdout = (options & AL_COMPRESS_STDOUT) != 0;
    const bool verbose = (options & AL_COMPRESS_VERBOSE) != 0;
    CurrentFile current(input);

    StreamHolder in(sopen(input.c_str(), "rb", -1));
    if (in.get() == nullptr) {
        Log_mesg(kSource, __LINE__, "process_compress_filelist", 0,
                 "Could not open %s. Skipping file\n", input.c_str());
        return AL_COMPRESS_ERR_OPEN;
    }
    int64_t size = -1;
    if (expand) {
        // Changes only this call's copy of the options, so the width and block mode of one file do
        // not carry over to the next name.
        const int rc = check_header(in.get(), input.c_str(), &options);
        if (rc != 0) return rc;
    } else {
        struct stat st;
        // Only a regular file has a size that tells how much will be read; for anything else -1
        // stands for unknown.
        if (stream_fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
    }

    // Comes before the output is opened, since opening with "wb" truncates an existing file. A
    // refusal counts as success and leaves both files alone.
    if (!(options & AL_COMPRESS_FORCE) && !to_stdout && confirm != nullptr) {
        const int answer = confirm(output.c_str());
        if (answer == 'n' || answer == 'N') {
            if (verbose) std::fprintf(stderr, "%s -- file not overwritten\n", output.c_str());
            return 0;
        }
    }

    StreamHolder out;
    if (to_stdout) {
        out.reset(open_standard(STDOUT_FILENO, "stdout"));
        if (out.get() == nullptr) {
            Log_mesg(kSource, __LINE__, "process_compress_filelist", 0,
                     "Failed to open input stream stdout.\n");
            return AL_COMPRESS_ERR_OPEN;
        }
    } else {
        out.reset(sopen(output.c_str(), "wb", -1));
        if (out.get() == nullptr) {
            Log_mesg(kSource, __LINE__, "process_compress_filelist", 0,
                     "Could not open %s. Skipping file\n", output.c_str());
            return AL_COMPRESS_ERR_OPEN;
        }
    }
    if (verbose) std::fprintf(stderr, "%s: ", input.c_str());

    al_lzw_counts counts{};
    int rc = run_codec(expand, in.get(), out.get(), options, size, &counts);
    const int err = errno;
    in.close();
    // The output must be closed before it is removed or handed to copystat: a late flush can still
    // fail, and a write after the times are set would change them again.
    if (out.close() != 0 && rc == 0) rc = AL_COMPRESS_ERR_WRITE;
    if (rc != 0) {
        if (verbose) std::fprintf(stderr, "\n");
        report_codec_error(rc, input.c_str(), err);
        // Removes the partial output, while the input stays for another try. Bytes already sent to
        // standard output cannot be taken back.
        if (!to_stdout) remove_output(output.c_str());
        return rc;
    }
    if (!expand) {
        if (verbose) report_ratio(counts);
        // The output count includes the header, so an empty input, with 0 bytes in and at least 3
        // out, ends here too. Equal sizes also keep the input, and the result is 0 because this is
        // not an error.
        if (counts.out >= counts.in) {
            if (verbose) std::fprintf(stderr, " -- file unchanged\n");
            if (!to_stdout) remove_output(output.c_str());
            return 0;
        }
    }
    if (verbose) std::fprintf(stderr, "\n");
    // With standard output chosen, copystat returns at once and the input stays.
    return copystat(options, input.c_str(), output.c_str());
}

// Reads a width after -b: digits only; false when there are none.
bool read_width(const char *text, int *width) {
    // Refuses a null pointer, an empty text and a leading sign.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    long value = 0;
    // Digits stop being added once the value reaches 1000, so a long number cannot overflow:
    // "123456" stops at 1234 and is clamped to 16. The loop still walks over the remaining digits
    // so that the check below sees what follows them.
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value < 1000) value = value * 10 + (*text - '0');
    // Trailing characters make the whole text invalid: "12x" is refused, not read as 12.
    if (*text != '\0') return false;
    *width = value < AL_COMPRESS_MIN_BITS   ? AL_COMPRESS_MIN_BITS
             : value > AL_COMPRESS_MAX_BITS ? AL_COMPRESS_MAX_BITS
                                            : static_cast<int>(value);
    return true;
}

}  // namespace

extern "C" {

// Options and names may be mixed in any order, and letters act from left to right, so the last of
// two opposing letters wins: "-uq" is quiet, "-qu" verbose.
int parse_compress_arguments(int argc, char **argv, char ***files, int *options, int *mode,
                             char *message) {
    if (files != nullptr) *files = nullptr;
    if (message != nullptr) message[0] = '\0';
    int opts = AL_COMPRESS_DEFAULT_OPTIONS;
    int md = 0;
    // Also runs on a stop, so the caller receives the options and mode gathered up to that point.
    auto give = [&]() {
        if (options != nullptr) *options = opts;
        if (mode != nullptr) *mode = md;
    };
    // Stops with a text in the message buffer.
    auto stop = [&](const std::string &text) {
        if (message != nullptr) std::snprintf(message, AL_COMPRESS_MESSAGE_MAX, "%s", text.c_str());
        give();
        return 1;
    };
    std::vector<char *> names;
    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        if (arg == nullptr) continue;
        if (arg[0] != '-') {
            names.push_back(arg);
            continue;
        }
        for (const char *p = arg + 1; *p != '\0'; ++p) {
            const char letter = *p;
            // Handled outside the switch because the break below must leave the loop over the
            // letters: the rest of the argument was the number. "-db12" sets expand and width 12.
            if (letter == 'b') {
                // The width is the rest of this argument, or the whole next one.
                const char *number = p[1] != '\0' ? p + 1 : (i + 1 < argc ? argv[++i] : nullptr);
                int width;
                if (!read_width(number, &width)) return stop("Missing maxbits\n");
                // Replaces only the width bits: the default 0x90 with width 12 becomes 0x8c, and
                // block mode stays on.
                opts = (opts & ~AL_COMPRESS_BITS_MASK) | width;
                break;
            }
            switch (letter) {
                case 'C':
                    opts &= ~AL_COMPRESS_BLOCK;
                    break;
                case 'D':
                    opts |= AL_COMPRESS_DEBUG | AL_COMPRESS_VERBOSE;
                    break;
                case 'F':
                case 'f':
                    opts |= AL_COMPRESS_FORCE;
                    break;
                case 'V':
                case 'v':
                    return stop(kVersion);
                case 'c':
                    opts |= AL_COMPRESS_STDOUT;
                    break;
                case 'd':
                    md |= AL_COMPRESS_MODE_EXPAND;
                    break;
                case 'h':
                    return stop(kUsage);
                case 'n':
                    opts |= AL_COMPRESS_NO_HEADER;
                    break;
                case 'q':
                    opts &= ~AL_COMPRESS_VERBOSE;
                    break;
                case 'u':
                    opts |= AL_COMPRESS_VERBOSE;
                    break;
                default: {
                    char text[32];
                    std::snprintf(text, sizeof text, "Unknown flag: '%c'; ", letter);
                    return stop(std::string(text) + kUsage);
                }
            }
        }
    }
    if (!names.empty() && files != nullptr) {
        // One extra slot holds the ending null: three names with 8-byte pointers take 32 bytes.
        // The sum is kept in 64 bits because al_alloc takes a 32-bit size; a larger list is
        // reported as out of memory.
        const int64_t bytes = static_cast<int64_t>(names.size() + 1) * sizeof(char *);
        auto **list =
            bytes > INT32_MAX
                ? nullptr
                : static_cast<char **>(al_alloc(static_cast<int32_t>(bytes),
                                                AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
        if (list == nullptr) return stop("Out of memory\n");
        // Copies only the names; the ending null relies on the AL_ZERO flag of the allocation. The
        // strings still belong to argv and must outlive the list.
        std::memcpy(list, names.data(), names.size() * sizeof(char *));
        *files = list;
    }
    give();
    return 0;
}

// On success the stream stands just after the three header bytes, where al_lzw_expand starts
// reading codes.
int read_header(al_stream *s, const char *name, int *options) {
    if (name == nullptr) name = "";
    unsigned char header[3];
    const long n = s != nullptr ? sread(s, 3, header) : -1;
    // A short read is a read error only if the stream says so; a file that just ends early goes on
    // to the format check below.
    if (n != 3 && (s == nullptr || serror(s))) {
        const int err = errno;
        Log_mesg(kSource, __LINE__, "read_header", 0, "Error in reading %s. errno = %d (%s)\n",
                 name, err, std::strerror(err));
        return AL_COMPRESS_ERR_FORMAT;
    }
    // The length is tested first, so header bytes that were not read are not looked at.
    if (n != 3 || header[0] != AL_COMPRESS_MAGIC_1 || header[1] != AL_COMPRESS_MAGIC_2 ||
        (header[2] & AL_COMPRESS_HEADER_BITS) < AL_COMPRESS_MIN_BITS) {
        Log_mesg(kSource, __LINE__, "read_header", 0, "%s: not in compressed format\n", name);
        return AL_COMPRESS_ERR_FORMAT;
    }
    // The header's block bit has the same value as AL_COMPRESS_BLOCK, so both fields go in
    // unshifted: a flags byte of 0x90 gives width 16 with block mode. Other option bits are kept.
    if (options != nullptr) {
        *options &= ~(AL_COMPRESS_BITS_MASK | AL_COMPRESS_BLOCK);
        *options |= (header[2] & AL_COMPRESS_HEADER_BITS) | (header[2] & AL_COMPRESS_HEADER_BLOCK);
    }
    return 0;
}

int copystat(int options, const char *input, const char *output) {
    if (options & AL_COMPRESS_STDOUT) return 0;
    if (input == nullptr || output == nullptr) return AL_COMPRESS_ERR_OPEN;
    struct stat st;
    if (stream_stat_with_explode(input, &st) != 0) {
        Log_mesg(kSource, __LINE__, "copystat", 0, "Cannot get file statistics on: %s\n", input);
        return AL_COMPRESS_ERR_OPEN;
    }
    // The output is complete by now: a mode or time it cannot take costs no data.
    stream_chmod(output, static_cast<int>(st.st_mode & 07777));
    // utimensat is a system call and needs the resolved path, not the name the stream functions
    // take. With no path the times are skipped and the pair is still finished.
    const char *path = get_explode_fname(output);
    if (path != nullptr) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, path, times, 0);
    }
    // Comes last, since the status had to be read from the input first. If the removal fails, both
    // files remain and the caller gets an error.
    if (stream_remove(input) != 0) {
        Log_mesg(kSource, __LINE__, "copystat", 0, "Failed to remove file: %s\n", input);
        return AL_COMPRESS_ERR_OPEN;
    }
    return 0;
}

int process_compress_filelist(char **names, int mode, int options, al_compress_confirm_fn confirm) {
    const bool expand = (mode & AL_COMPRESS_MODE_EXPAND) != 0;
    // The confirm function is not passed on here, as no output file is created.
    if (names == nullptr) return process_standard(expand, options);
    int first_error = 0;
    for (char **name = names; *name != nullptr; ++name) {
        const int rc = process_one(*name, expand, options, confirm);
        // Keeps the first failure while the remaining names are still worked on: results 0, 7, 5
        // return 7. A list holding only the ending null returns 0.
        if (rc != 0 && first_error == 0) first_error = rc;
    }
    return first_error;
}

}  // extern "C"
