// Shared-library loading (see al_shlib.h for the search order and the naming rules).
#include "platform/al_shlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/al_bytes.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_registry.h"

namespace {

// Finds a shared library by name, checks that its ELF header fits the running process, loads it
// with dlopen and looks up its symbols. The sli_load functions go through load, which settles the
// name and passes a file name to SearchAndLoad; that builds the directory list, compares each
// readable candidate with self_type and opens the first match, or else the bare name. Search paths
// set by sli_set_search_path and sli_add_search_dir affect later searches only, because each
// search works on its own copies. The paths, the announcement flag and the cached process type
// share g_mutex, which is not recursive, so none of the helpers that take it may be called with it
// held.
constexpr const char *kSource = "al_sli";
constexpr const char *kKeyword = "shl";
// RTLD_NOW makes an unresolved function symbol fail the load itself instead of the first call to
// it; RTLD_LOCAL keeps the library's symbols from resolving references of libraries loaded later.
constexpr int kDlopenFlags = RTLD_NOW | RTLD_LOCAL;

// ELF header layout (both classes share the identification and the first fields).
constexpr size_t kIdentSize = 16;
constexpr uint8_t kClass32 = 1, kClass64 = 2;
constexpr uint8_t kDataLittle = 1, kDataBig = 2;
// Size of the whole header per class. The read buffer has the larger size, so one read serves both
// classes.
constexpr size_t kHeader32 = 52, kHeader64 = 64;
constexpr unsigned kTypeExec = 2, kTypeDyn = 3;

// The kind of an ELF image: class, byte order and machine.
struct ImageType {
    // The defaults match no image that was read: a class is 1 or 2 and a machine is 0 to 65535. A
    // failed read therefore compares unequal and is traced with the fallback machine name.
    int elf_class = 0;
    int data = 0;
    int machine = -1;
    // The machine alone is not enough: a 32-bit image can carry machine 62 just as a 64-bit one
    // does, and dlopen could not load it into a 64-bit process.
    bool operator==(const ImageType &o) const {
        return elf_class == o.elf_class && data == o.data && machine == o.machine;
    }
};

std::mutex g_mutex;         // guards the search paths and the announcement flag
std::string g_primary;      // sli_set_search_path
std::string g_extra;        // sli_add_search_dir, ':'-joined
bool g_announced = false;   // the library directories went to the PATH set-up once
// Guarded by g_mutex as well. Once set it stays set, also across sli_reset_search, which is why
// self_type can return a reference that is read after the lock is released.
bool g_self_known = false;  // g_self is filled
ImageType g_self;

// A backslash counts as a separator too, so a name written with either kind of slash is treated as
// a path.
bool has_separator(const char *s) {
    return std::strchr(s, '/') != nullptr || std::strchr(s, '\\') != nullptr;
}

// Any value but kDataLittle is read as big-endian, so the byte order must have been checked before
// the first call, as read_image_type does.
unsigned read_u16(const unsigned char *p, int data) {
    return data == kDataLittle ? al_get_le16(p) : al_get_be16(p);
}

uint32_t read_u32(const unsigned char *p, int data) {
    return data == kDataLittle ? al_get_le32(p) : al_get_be32(p);
}

// Reads the ELF header of a file. False when the file cannot be read or is no well-formed ELF
// executable or shared object: the identification, a known class and byte order, version 1, the
// whole header present in the file, its own size field matching the class.
bool read_image_type(const char *file_name, ImageType *out) {
    if (file_name == nullptr || *file_name == '\0') return false;
    // O_CLOEXEC keeps the descriptor from being inherited by a program that another thread starts
    // meanwhile.
    int fd = open(file_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char h[kHeader64];
    struct stat st;
    // Stays -1 for a directory, a device or a failed fstat, so the length test below rejects them
    // along with short files.
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = pread(fd, h, sizeof h, 0);
    close(fd);
    // The identification bytes must have been read before h[0] to h[6] are looked at; the buffer
    // is not initialised.
    if (got < static_cast<ssize_t>(kIdentSize)) return false;
    if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return false;
    const int elf_class = h[4], data = h[5];
    if ((elf_class != kClass32 && elf_class != kClass64) ||
        (data != kDataLittle && data != kDataBig) || h[6] != 1)
        return false;
    // The required length depends on the class: a 60-byte file can pass as ELF32 (52) but not as
    // ELF64 (64), whose last fields would come from unread buffer bytes.
    const size_t header = elf_class == kClass32 ? kHeader32 : kHeader64;
    if (static_cast<size_t>(got) < header || static_cast<uint64_t>(st.st_size) < header)
        return false;
    // Type, machine and version lie at offsets 16, 18 and 20 in both classes. Relocatable objects
    // and core files are turned away here.
    const unsigned type = read_u16(h + 16, data);
    if (type != kTypeExec && type != kTypeDyn) return false;
    if (read_u32(h + 20, data) != 1) return false;
    // Offset of the header's own size field. Three fields before it take 8 bytes instead of 4 in
    // the 64-bit class, which moves it by 12, from 40 to 52.
    const size_t ehsize_at = elf_class == kClass32 ? 40 : 52;
    if (read_u16(h + ehsize_at, data) != header) return false;
    // The result is written only after the last check, so a failed call leaves *out as the caller
    // set it.
    out->elf_class = elf_class;
    out->data = data;
    out->machine = static_cast<int>(read_u16(h + 18, data));
    return true;
}

// The image type of the running process: read from this library's own file (or the program's),
// with the class and byte order the compiler built for.
const ImageType &self_type() {
    // Held while the file is read, so concurrent first callers wait and the image is examined
    // once.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_self_known) return g_self;
    ImageType t;
    Dl_info info{};
    // The address of a function in this library makes dladdr name the file it was mapped from.
    // That name can be unusable, for instance relative to an earlier working directory, hence the
    // second attempt with the program file.
    bool ok = dladdr(reinterpret_cast<void *>(&sli_current_machine), &info) != 0 &&
              info.dli_fname != nullptr && read_image_type(info.dli_fname, &t);
    if (!ok) ok = read_image_type("/proc/self/exe", &t);
    // With machine -1 no candidate can compare equal, so SearchAndLoad skips them all and leaves
    // the choice to dlopen.
    if (!ok) t.machine = -1;
    t.elf_class = sizeof(void *) == 8 ? kClass64 : kClass32;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    t.data = kDataBig;
#else
    t.data = kDataLittle;
#endif
    g_self = t;
    g_self_known = true;
    return g_self;
}

// Little-endian is the unmarked case: class 2, little-endian, machine 62 gives "ELF64 EM_X86_64".
// A type that was never read gives just "BAD_IMAGE_FILE_MACHINE".
std::string type_text(const ImageType &t) {
    std::string s = t.elf_class == kClass32 ? "ELF32 " : t.elf_class == kClass64 ? "ELF64 " : "";
    if (t.data == kDataBig) s += "MSB ";
    return s + sli_machine_name(t.machine);
}

// Appends to `out` and drops empty elements: "a::b" adds "a" and "b". After the last element start
// becomes size + 1, which ends the loop; an empty text takes one round and adds nothing.
void split_list(const std::string &text, std::vector<std::string> &out) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Never returns an empty string, which search_directories relies on when it looks at dir[0]:
// "x.so" gives ".", "/x.so" gives "/", "/opt/a/x.so" gives "/opt/a".
std::string directory_of(const std::string &path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

// The library directories: KHU_SHLIB and KHU_LIB_PATH, else "<root>/shlib".
std::string library_directories() {
    const char *shlib = al_getenv("KHU_SHLIB", 1);
    const char *libpath = al_getenv("KHU_LIB_PATH", 1);
    const bool has_shlib = shlib != nullptr && *shlib != '\0';
    const bool has_libpath = libpath != nullptr && *libpath != '\0';
    if (has_shlib && has_libpath && std::strcmp(shlib, libpath) != 0)
        return std::string(shlib) + ":" + libpath;
    if (has_shlib) return shlib;
    if (has_libpath) return libpath;
    const char *root = GetInstallationDirectory();
    if (*root == '\0') {
        EnableServiceMode(nullptr);
        root = GetInstallationDirectory();
    }
    // An empty result means there are no library directories; the caller then skips both the
    // announcement and the entries.
    if (*root == '\0') return "";
    return std::string(root) + "/shlib";
}

// Every directory of the search, in order.
std::vector<std::string> search_directories(const char *file_name) {
    // The order of the insertions is the search order. A directory may appear more than once;
    // since the first match wins, a repeat costs only another failed access.
    std::vector<std::string> dirs;
    std::string primary, extra;
    {
        // Copied so that the lock is free again before the calls below, one of which takes it for
        // the announcement flag.
        std::lock_guard<std::mutex> lock(g_mutex);
        primary = g_primary;
        extra = g_extra;
    }
    split_list(primary, dirs);

    // The program's own directory; a service works from this library's module instead.
    if (al_registry_service_mode()) {
        char module[4096];
        if (al_registry_module_file_name(module, sizeof module))
            dirs.push_back(directory_of(module));
    } else {
        char exe[4096];
        // readlink does not terminate its result, hence the byte kept free in the buffer and the
        // explicit '\0'.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = '\0';
            dirs.push_back(directory_of(exe));
        }
    }

    const std::string libdirs = library_directories();
    if (!libdirs.empty()) {
        bool announce = false;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Testing and setting the flag under one lock lets a single thread win the
            // announcement; the call itself is made after the lock is released.
            announce = !g_announced;
            g_announced = true;
        }
        // Comes before PATH is read further down, so a PATH changed by this call is the one
        // searched.
        if (announce) setSystemVars(libdirs.c_str(), 1);
    }
    split_list(libdirs, dirs);

    const char *progpath = al_get_progpath();
    if (progpath != nullptr && *progpath != '\0') {
        al_debug(SLI_TRACE_BIT, "SearchAndLoad(%s), try program path: %s\n", file_name, progpath);
        std::string dir = directory_of(progpath);
        // With the working directory /srv and the program path "bin/prog", dir goes from "bin" to
        // "/srv/bin" and ends as "/srv/bin/../shlib". If getcwd fails, the relative directory is
        // used as it is.
        if (dir[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd) != nullptr) {
                std::string absolute = std::string(cwd) + "/" + dir;
                al_debug(SLI_TRACE_BIT, "Converted %s to absolute path %s\n", dir.c_str(),
                         absolute.c_str());
                dir = absolute;
            }
        }
        dir += "/../shlib";
        al_debug(SLI_TRACE_BIT, "SearchAndLoad(%s), added path: %s\n", file_name, dir.c_str());
        dirs.push_back(dir);
    }

    const char *path = std::getenv("PATH");
    if (path != nullptr && *path != '\0') {
        if (!libdirs.empty() && std::strncmp(path, libdirs.c_str(), libdirs.size()) != 0)
            split_list(libdirs, dirs);
        split_list(path, dirs);
    } else {
        split_list(libdirs, dirs);
    }

    split_list(extra, dirs);
    dirs.push_back(".");
    return dirs;
}

std::string join(const std::vector<std::string> &dirs) {
    std::string s;
    for (const auto &d : dirs) {
        if (!s.empty()) s += ':';
        s += d;
    }
    return s;
}

// "X" -> "libX.so"; names that already are shared-object file names stay as they are.
std::string file_for_library(const std::string &name) {
    // The length test keeps n - 3 from wrapping for names of one or two characters. "X.so" is
    // returned without a "lib" prefix, unlike "X", which becomes "libX.so".
    const size_t n = name.size();
    if ((n >= 3 && name.compare(n - 3, 3, ".so") == 0) || name.find(".so.") != std::string::npos)
        return name;
    return "lib" + name + ".so";
}

// The variable's value takes precedence over lib_name, and an empty value counts as unset. The
// separator rule for lib_name looks at the whole text, including a part after '!'.
void *load(const char *env_name, const char *lib_name) {
    const char *value = env_name != nullptr ? std::getenv(env_name) : nullptr;
    const bool use_value = value != nullptr && *value != '\0';
    const char *shown_var = use_value ? value : env_name != nullptr ? env_name : "-";
    const char *shown_lib = lib_name != nullptr ? lib_name : "NULL";

    void *handle = nullptr;
    const char *name = use_value ? value : lib_name;
    // A library name holding a directory separator is refused: only the variable may give a path.
    const bool refused = name == nullptr || *name == '\0' || (!use_value && has_separator(name));
    if (!refused) {
        std::string text = name;
        std::string member;
        // "X!m" is split into "X" and "m", and the file becomes "libX.so". Without a '!' a null
        // member is passed on, which suppresses the member's trace line.
        size_t bang = text.find('!');
        if (bang != std::string::npos) {
            member = text.substr(bang + 1);
            text.erase(bang);
        }
        // Tested after the member has been cut off, so a slash in the member does not turn the
        // name into a path.
        const bool is_path = use_value && has_separator(text.c_str());
        const std::string file = is_path ? text : file_for_library(text);
        // The result code is not needed here: the handle stays null both when nothing matched and
        // when a match could not be loaded.
        SearchAndLoad(&handle, bang != std::string::npos ? member.c_str() : nullptr, file.c_str());
    }
    if (handle == nullptr)
        Log_mesg(kSource, __LINE__, kKeyword, 0, "Load of shared library failed '%s','%s'; %s\n",
                 shown_lib, shown_var, "");
    return handle;
}

void *lookup(void *handle, const char *name, const char *failure_format) {
    void *address = nullptr;
    if (handle != nullptr && name != nullptr) {
        // Discards an error left by an earlier dl call. Success is judged by the address alone, so
        // a symbol whose value is null counts as not found.
        dlerror();
        address = dlsym(handle, name);
    }
    if (address == nullptr && failure_format != nullptr)
        Log_mesg(kSource, __LINE__, kKeyword, 0, failure_format, name != nullptr ? name : "NULL",
                 "");
    return address;
}

struct MachineName {
    int machine;
    const char *name;
};

// Searched linearly, so the order of the entries does not matter; a number without an entry gets
// the fallback name.
constexpr MachineName kMachines[] = {
    {0, "EM_NONE"},         {1, "EM_M32"},       {2, "EM_SPARC"},        {3, "EM_386"},
    {4, "EM_68K"},          {5, "EM_88K"},       {6, "EM_IAMCU"},        {7, "EM_860"},
    {8, "EM_MIPS"},         {9, "EM_S370"},      {10, "EM_MIPS_RS3_LE"}, {15, "EM_PARISC"},
    {18, "EM_SPARC32PLUS"}, {20, "EM_PPC"},      {21, "EM_PPC64"},       {22, "EM_S390"},
    {40, "EM_ARM"},         {42, "EM_SH"},       {43, "EM_SPARCV9"},     {50, "EM_IA_64"},
    {62, "EM_X86_64"},      {183, "EM_AARCH64"}, {243, "EM_RISCV"},      {247, "EM_BPF"},
    {258, "EM_LOONGARCH"},
};

}  // namespace

extern "C" {

void *sli_load(const char *env_name, const char *lib_name) {
    return load(env_name, lib_name);
}

void *sli_load_quiet(const char *env_name, const char *lib_name) {
    log_disable();
    void *handle = load(env_name, lib_name);
    log_enable();
    return handle;
}

void *sli_load_by_name(const char *lib_name) {
    return load(nullptr, lib_name);
}

// A result of 0 does not mean that a library was loaded, so callers must look at *handle. It is
// nulled before the search and filled only after dlopen has succeeded.
int SearchAndLoad(void **handle, const char *member, const char *file_name) {
    if (handle == nullptr) return 0;
    *handle = nullptr;
    if (file_name == nullptr || *file_name == '\0') return 0;

    const std::vector<std::string> dirs = search_directories(file_name);
    al_debug(SLI_TRACE_BIT, "SearchAndLoad(%s), searching with path '%s'\n", file_name,
             join(dirs).c_str());
    if (member != nullptr) al_debug(SLI_TRACE_BIT, "\tmember name '%s' specified\n", member);

    const ImageType &self = self_type();
    std::string chosen;
    for (const auto &dir : dirs) {
        // The root directory is special only to avoid a double slash. Every candidate holds a '/',
        // so dlopen later opens exactly that file and does not search.
        std::string candidate = dir == "/" ? "/" + std::string(file_name) : dir + "/" + file_name;
        if (access(candidate.c_str(), R_OK) != 0) continue;
        ImageType t;
        // `t` is new for each candidate, so the trace of an unreadable image cannot show the type
        // of the one before.
        if (!read_image_type(candidate.c_str(), &t) || !(t == self)) {
            al_debug(SLI_TRACE_BIT,
                     "Skipped '%s', because its type (%s) differs from current binary's type "
                     "(%s)\n",
                     candidate.c_str(), type_text(t).c_str(), type_text(self).c_str());
            continue;
        }
        chosen = candidate;
        // The search ends at the first match. If that file then fails to load, later directories
        // are not tried and the call returns -1.
        break;
    }

    const std::string target = chosen.empty() ? std::string(file_name) : chosen;
    // Both error states are cleared so that what is read after dlopen belongs to this call.
    errno = 0;
    dlerror();
    void *h = dlopen(target.c_str(), kDlopenFlags);
    // Saved at once because the trace calls may change errno; it is put back before the failure
    // return.
    const int load_errno = errno;
    al_debug(SLI_TRACE_BIT, "SearchAndLoad(%s) (errno=%d)\n", target.c_str(), load_errno);
    if (h == nullptr) {
        const char *why = dlerror();
        al_debug(SLI_TRACE_BIT, "\t%s\n", why != nullptr ? why : "");
        errno = load_errno;
        return chosen.empty() ? 0 : -1;
    }
    al_debug(SLI_TRACE_BIT, "SearchAndLoad(%s) OK\n", target.c_str());
    *handle = h;
    return 0;
}

void *sli_get_function(void *handle, const char *name) {
    return lookup(handle, name, "Load of function symbol failed '%s' (%s)\n");
}

void *sli_get_symbol(void *handle, const char *name) {
    return lookup(handle, name, "Load of symbol failed '%s' (%s)\n");
}

void *sli_get_symbol_quiet(void *handle, const char *name) {
    return lookup(handle, name, nullptr);
}

int sli_version_function_name(const char *library_path, char *out, int size) {
    if (library_path == nullptr || out == nullptr || size < 1) return 0;
    const char *base = library_path;
    for (const char *p = library_path; *p != '\0'; ++p)
        if (*p == '!' || *p == '/' || *p == '\\') base = p + 1;
    // The limit applies to the last component, not the whole path. At 1023 characters the result
    // needs 4 + 1023 + 8 + 1 = 1036 bytes, which fits the SLI_PATH_MAX + 16 = 1039 of
    // sli_get_version_function.
    if (std::strlen(base) > SLI_PATH_MAX) return 0;
    std::string name = base;

    // A final ".so" with its version numbers, or ".dll" in any case.
    size_t so = name.rfind(".so");
    // What follows ".so" must be nothing, or a '.' with digits and dots: "libabc.so.1.2" becomes
    // "libabc", while "libabc.so2" keeps its ending.
    if (so != std::string::npos &&
        name.find_first_not_of("0123456789.", so + 3) == std::string::npos &&
        (so + 3 == name.size() || name[so + 3] == '.'))
        name.erase(so);
    else if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0)
        name.erase(name.size() - 4);
    // The release in the file name and everything after it.
    size_t r61 = name.find("6.1"), r62 = name.find("6.2");
    // npos is the largest size_t, so the smaller value is the earlier match, or npos when neither
    // occurs. "libabc6.2x.so" is by now "libabc6.2x", is cut to "libabc" and finally yields
    // "get_abc_version".
    size_t release = r61 < r62 ? r61 : r62;
    if (release != std::string::npos) name.erase(release);
    if (name.compare(0, 3, "lib") == 0) name.erase(0, 3);
    for (char &c : name)
        if (c == '.') c = '_';

    std::string function = "get_" + name + "_version";
    // The extra byte is the terminator. A name that does not fit leaves `out` unwritten rather
    // than truncated.
    if (function.size() + 1 > static_cast<size_t>(size)) return 0;
    std::memcpy(out, function.c_str(), function.size() + 1);
    return 1;
}

sli_version_function sli_get_version_function(void *handle, const char *library_path) {
    if (handle == nullptr) return nullptr;
    char name[SLI_PATH_MAX + 16];
    if (!sli_version_function_name(library_path, name, sizeof name)) return nullptr;
    // The quiet lookup is used because a library without the specific name is an expected case,
    // answered by the general "get_version".
    void *f = sli_get_symbol_quiet(handle, name);
    if (f == nullptr) f = sli_get_symbol_quiet(handle, "get_version");
    return reinterpret_cast<sli_version_function>(f);
}

void sli_unload(void *handle) {
    if (handle != nullptr) dlclose(handle);
}

void sli_set_search_path(const char *path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_primary = path != nullptr ? path : "";
}

// The cached type of the process is kept: its own image does not change while it runs.
void sli_reset_search(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_primary.clear();
    g_extra.clear();
    g_announced = false;
}

void sli_add_search_dir(const char *directory) {
    if (directory == nullptr || *directory == '\0') return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_extra.empty()) g_extra += ':';
    g_extra += directory;
}

int sli_prepend_path(const char *directory) {
    if (directory == nullptr || *directory == '\0') {
        errno = EINVAL;
        return -1;
    }
    const char *path = std::getenv("PATH");
    // The new value is built in a string of its own because `path` points into the environment
    // about to be changed. With an empty PATH no ':' is added, as the empty element would stand
    // for the current directory.
    std::string value = directory;
    if (path != nullptr && *path != '\0') value += std::string(":") + path;
    return al_setenv("PATH", value.c_str());
}

int sli_image_machine(const char *file_name) {
    ImageType t;
    return read_image_type(file_name, &t) ? t.machine : -1;
}

int sli_image_matches(const char *file_name) {
    ImageType t;
    if (!read_image_type(file_name, &t)) return -1;
    return t == self_type() ? 1 : 0;
}

int sli_current_machine(void) {
    return self_type().machine;
}

const char *sli_machine_name(int machine) {
    for (const auto &m : kMachines)
        if (m.machine == machine) return m.name;
    return "BAD_IMAGE_FILE_MACHINE";
}

}  // extern "C"
