// The installation registry over a file-backed key store (see al_registry.h for the layout).
#include "platform/al_registry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "platform/al_mem.h"

// Keeps a registry of installations as a directory tree: a key is a directory, a value is a file
// whose first line may name its type. Key paths are split and walked below the store root, and the
// value helpers then read or replace single files in the directory found. On top of this sit the
// lookups of the current installation's name and directory, whole-tree copying and deleting, and
// sorted environment blocks built from the process environment plus an installation's stored
// values. Name and directory are cached in globals on first success, so service mode has to be
// enabled before either is asked for; a reset clears the caches.
extern char **environ;

namespace {

constexpr const char *kSource = "al_registry";
// Used when KHU_REGISTRY is unset or empty.
constexpr const char *kDefaultStore = "/etc/khu-registry";
constexpr const char *kProductDirectory = "/opt/vorn";
// Upper limit in bytes for a packed list, counting the NUL after each text and the final NUL of
// the list.
constexpr int kMultiStringMax = 2047;
constexpr size_t kEnvValueMax = 32767;  // longest value an environment entry may carry

// An empty string means not resolved yet, unless g_name_refused is set. GetInstallationName hands
// out this buffer itself, so its callers see later changes.
char g_name[AL_REG_NAME_MAX + 1];
bool g_name_refused = false;  // KHU_NAME was too long: no installation name, no installation keys
// An empty string means not resolved: GetInstallationDirectory then repeats the lookup on its next
// call.
char g_root[AL_REG_NAME_MAX + 1];
// Selects the source of name and directory: the module's path and the registry when set, the
// variables KHU_NAME and KHU otherwise.
bool g_service_mode = false;
void *g_module = nullptr;

// Pairs a type number with the text that stands on the first line of a value file of that type.
struct TypeTag {
    int type;
    const char *tag;
};
// Serves both directions: tag_of uses it for writing, read_value for recognising. A type that is
// missing here cannot be written, and a file carrying its tag would be read as plain text, tag
// line included.
constexpr TypeTag kTags[] = {{AL_REG_SZ, "REG_SZ"},
                             {AL_REG_EXPAND_SZ, "REG_EXPAND_SZ"},
                             {AL_REG_BINARY, "REG_BINARY"},
                             {AL_REG_DWORD, "REG_DWORD"},
                             {AL_REG_MULTI_SZ, "REG_MULTI_SZ"}};

// Null for a type outside the table, which write_value takes as a refusal.
const char *tag_of(int type) {
    for (const TypeTag &t : kTags)
        if (t.type == type) return t.tag;
    return nullptr;
}

// Accepts a single path component. Names are appended to directory paths as they are, so "..", "."
// or a name with a slash would lead to a different directory than the key's own.
bool valid_name(const std::string &n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

// A null or empty root selects the process's own store, so callers can pass null for the normal
// case.
std::string store_dir(const char *root) {
    return root != nullptr && *root != '\0' ? root : al_registry_store_root();
}

// Splits a '\'-separated key path; false when a component is not a valid name.
bool split_key(const std::string &path, std::vector<std::string> &parts) {
    parts.clear();
    size_t start = 0;
    // The test is <= so that an empty part at the end is still looked at: "A\" gives "A" and then
    // "", which valid_name refuses. An empty path fails the same way in its first round, and so do
    // doubled separators.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!valid_name(part)) return false;
        parts.push_back(part);
        start = end + 1;
    }
    return !parts.empty();
}

// The entry of `dir` named `name`: exact first, then ignoring case. "" when absent.
std::string find_entry(const std::string &dir, const std::string &name) {
    std::string exact = dir + "/" + name;
    struct stat st;
    // lstat also reports a symbolic link whose target is missing, so such an entry counts as
    // present. The exact spelling wins; among several spellings that differ only in case, the
    // first one readdir returns is taken.
    if (lstat(exact.c_str(), &st) == 0) return exact;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string found;
    while (dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = dir + "/" + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// stat follows symbolic links, so a link to a directory counts as a key.
bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory of a key; with `create` missing keys are made. "" when it cannot be had.
std::string key_dir(const char *root, const std::string &key_path, bool create) {
    std::vector<std::string> parts;
    if (!split_key(key_path, parts)) return "";
    std::string dir = store_dir(root);
    // Makes just the last component of the store root; its parent has to exist. EEXIST is accepted
    // because another process may have made the directory since the check.
    if (create && !is_dir(dir) && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return "";
    for (const std::string &p : parts) {
        // Continues with the spelling found on disk: asking for "a\b" where "A" exists leads into
        // "A", and with create the new key becomes "A/b" instead of a second tree beside it.
        std::string next = find_entry(dir, p);
        if (next.empty()) {
            if (!create) return "";
            next = dir + "/" + p;
            if (mkdir(next.c_str(), 0755) != 0 && errno != EEXIST) return "";
        }
        // A value file may bear the name of a key component; the path then leads to no key. This
        // also covers the EEXIST case above, where the existing entry need not be a directory.
        if (!is_dir(next)) return "";
        dir = next;
    }
    return dir;
}

// A null part is left out, but an empty one still adds its separator. The resulting empty
// component makes split_key fail, which is how an empty name from GetInstallationName keeps a
// process away from every installation's keys.
std::string installation_key(const char *installation, const char *subkey) {
    std::string k = AL_REG_PRODUCT_KEY;
    if (installation != nullptr) k += std::string("\\") + installation;
    if (subkey != nullptr) k += std::string("\\") + subkey;
    return k;
}

bool read_whole(const std::string &path, std::string &out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal may interrupt the read before any data arrived; that is no error and the
            // read is repeated.
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Base 0 lets strtoll accept decimal, "0x10" (16) and octal "010" (8). The range covers signed and
// unsigned 32-bit numbers, so "-1" and "4294967295" both give the bits 0xFFFFFFFF. Anything left
// over after the number makes the text invalid.
bool parse_dword(const std::string &text, uint32_t &value) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    if (t.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for one of this call.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > UINT32_MAX) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Reads a value file: its type and data (for REG_DWORD the 4 bytes of the number).
bool read_value(const std::string &dir, const char *value_name, int &type, std::string &data) {
    if (value_name == nullptr || !valid_name(value_name)) return false;
    std::string path = find_entry(dir, value_name);
    if (path.empty()) return false;
    std::string raw;
    if (!read_whole(path, raw)) return false;
    // The first line counts as a tag only when it equals one exactly, apart from a carriage return
    // at its end. Without any newline there is no tag line, so a file holding just "REG_SZ" is the
    // text "REG_SZ".
    size_t nl = raw.find('\n');
    type = 0;
    if (nl != std::string::npos) {
        std::string first = raw.substr(0, nl);
        if (!first.empty() && first.back() == '\r') first.pop_back();
        for (const TypeTag &t : kTags)
            if (first == t.tag) type = t.type;
    }
    if (type == 0) {  // a plain text file
        type = AL_REG_SZ;
        data = raw;
        // Drops one line end, as text editors add it: "abc\r\n" gives "abc". Further blank lines
        // before it stay part of the text.
        if (!data.empty() && data.back() == '\n') data.pop_back();
        if (!data.empty() && data.back() == '\r') data.pop_back();
        return true;
    }
    data = raw.substr(nl + 1);
    if (type == AL_REG_DWORD) {
        uint32_t v;
        if (!parse_dword(data, v)) return false;
        // The number goes out as four bytes in the machine's order, so callers copy it back with
        // memcpy and may rely on a size of exactly 4.
        data.assign(reinterpret_cast<const char *>(&v), 4);
    } else if (type == AL_REG_SZ || type == AL_REG_EXPAND_SZ) {
        size_t nul = data.find('\0');  // stored texts may carry their terminator
        if (nul != std::string::npos) data.resize(nul);
    }
    return true;
}

// Writes a value file through a temporary file and rename, so readers never see half a value.
bool write_value(const std::string &dir, const char *value_name, int type, const void *bytes,
                 size_t length) {
    // The directory must exist already, and the bytes must be readable for the given length. On
    // failure the old value, if there was one, is left as it was.
    const char *tag = tag_of(type);
    if (tag == nullptr || value_name == nullptr || !valid_name(value_name)) return false;
    std::string content = std::string(tag) + "\n";
    if (type == AL_REG_DWORD) {
        if (length > 4) return false;
        uint32_t v = 0;
        std::memcpy(&v, bytes, length);
        // Written as a signed decimal: 4294967295 is stored as "-1", and parse_dword turns that
        // back into the same 32 bits.
        content += std::to_string(static_cast<int32_t>(v)) + "\n";
    } else {
        content.append(static_cast<const char *>(bytes), length);
    }
    // Replaces an existing file under its own spelling. Writing "path" where "PATH" exists must
    // not create a second file, since lookups that ignore case would then find one or the other.
    std::string target = find_entry(dir, value_name);
    if (target.empty()) target = dir + "/" + value_name;
    // The temporary file lies in the target's directory because rename cannot cross file systems.
    // The process id separates writers in different processes, and the ".tmp." prefix lets
    // RegCopyKeyTree and the listings that skip dot names pass over it.
    std::string tmp = dir + "/.tmp." + std::to_string(getpid()) + "." + value_name;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char *p = content.data();
    size_t left = content.size();
    // write may take fewer bytes than asked, so the rest is offered again. A result of 0 counts as
    // failure, or the loop might not end.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // close can report a write error that was delayed until then. It is checked first, so that
    // rename does not put an incomplete file in place of the old value.
    if (close(fd) != 0 || rename(tmp.c_str(), target.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool delete_value(const std::string &dir, const char *value_name) {
    if (value_name == nullptr || !valid_name(value_name)) return false;
    std::string path = find_entry(dir, value_name);
    return !path.empty() && unlink(path.c_str()) == 0;
}

bool remove_tree(const std::string &path) {
    struct stat st;
    // lstat looks at the link itself, so a symbolic link is unlinked below and the directory it
    // points to keeps its contents.
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return false;
    // Names are collected first so that the directory is not changed while it is being read, and
    // so that its handle is closed before the recursion goes deeper.
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    bool ok = true;
    // The recursive call stands left of && so that it runs even after an earlier failure: as much
    // as possible is removed, and the result still reports the failure.
    for (const std::string &n : names) ok = remove_tree(path + "/" + n) && ok;
    return ok && rmdir(path.c_str()) == 0;
}

// Looks a name up in the process environment. Names of environment variables are case-sensitive
// here: %Path% is not PATH.
const char *process_env(const std::string &name) {
    return std::getenv(name.c_str());
}

// Replaces each %NAME% whose name `lookup` resolves; unresolved references and a lone '%' stay.
template <typename Lookup>
std::string expand_references(const std::string &in, Lookup lookup) {
    // Inserted values are not scanned again, so a value that contains %NAME% itself stays as it is
    // and cannot cause endless expansion.
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] == '%') {
            size_t close = in.find('%', i + 1);
            // "%%" encloses no name, so its first '%' is copied and the second may open a
            // reference: "%%HOME%" becomes '%' followed by the value of HOME.
            if (close != std::string::npos && close > i + 1) {
                const char *v = lookup(in.substr(i + 1, close - i - 1));
                if (v != nullptr) {
                    out += v;
                    i = close + 1;
                    continue;
                }
                // Example: in "100% of %HOME%" the first pair encloses " of ", which does not
                // resolve. "% of " is copied, and the scan resumes at the second '%', so %HOME% is
                // still expanded.
                out.append(in, i, close - i);  // keep "%NAME"; the closing '%' may open another
                i = close;
                continue;
            }
        }
        out += in[i++];
    }
    return out;
}

// Copies whole texts or nothing; the buffer is untouched on failure. Callers check that size is
// positive beforehand, because a negative one would become a huge size_t here.
bool copy_out(const std::string &text, char *buffer, int size) {
    if (text.size() + 1 > static_cast<size_t>(size)) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Environment blocks.
std::string entry_name(const char *entry) {
    // A '=' in first place belongs to the name, so "=X=1" has the name "=X". An entry without a
    // separator is a name as a whole.
    const char *eq = std::strchr(entry + (*entry == '=' ? 1 : 0), '=');
    return eq != nullptr ? std::string(entry, static_cast<size_t>(eq - entry)) : entry;
}

// Orders entry names as unsigned bytes; names that differ only in case are different variables.
int name_compare(const std::string &a, const std::string &b) {
    return a.compare(b);
}

// Lays the entries out one after another, each with its NUL, and one more NUL at the end: "A=1"
// and "B=2" take 4 + 4 + 1 = 9 bytes. The block comes from al_alloc, and al_free releases it.
char *make_block(const std::vector<std::string> &entries) {
    size_t total = 1;
    for (const std::string &e : entries) total += e.size() + 1;
    if (total > INT32_MAX) return nullptr;
    auto *block = static_cast<char *>(
        al_alloc(static_cast<int32_t>(total), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    if (block == nullptr) return nullptr;
    char *p = block;
    for (const std::string &e : entries) {
        std::memcpy(p, e.c_str(), e.size() + 1);
        p += e.size() + 1;
    }
    *p = '\0';
    return block;
}

// Prefers the module given to EnableServiceMode. Without one, or when dlinfo fails, it takes the
// object that contains this code, found through the address of one of its functions.
std::string module_file_name() {
    if (g_module != nullptr) {
        link_map *map = nullptr;
        if (dlinfo(g_module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
            map->l_name != nullptr)
            return map->l_name;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&GetInstallationDirectory), &info) != 0 &&
        info.dli_fname != nullptr)
        return info.dli_fname;
    return "";
}

// Works on copies so that both separators can be made equal. "/opt/x" and "\OPT\X" are the same
// directory, but "/opt/x/" is a different one because a trailing separator is not removed.
bool same_directory(std::string a, std::string b) {
    std::replace(a.begin(), a.end(), '/', '\\');
    std::replace(b.begin(), b.end(), '/', '\\');
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

extern "C" {

// Not cached: a change of KHU_REGISTRY takes effect at the next key access.
const char *al_registry_store_root(void) {
    const char *r = std::getenv("KHU_REGISTRY");
    return r != nullptr && *r != '\0' ? r : kDefaultStore;
}

const char *GetInstallationName(void) {
    if (g_name[0] != '\0' || g_name_refused) return g_name;
    if (g_service_mode) {
        char found[AL_REG_NAME_MAX + 1];
        // The name is found backwards, from the directory this module runs in to the installation
        // whose stored KHU value equals it.
        if (FindInstallationByDirectory(GetInstallationDirectory(), found, sizeof found))
            std::strcpy(g_name, found);
    } else if (const char *n = std::getenv("KHU_NAME"); n != nullptr && *n != '\0') {
        // A name that cannot be kept whole is refused: "Khu" in its place would hand this
        // process another installation's keys.
        const size_t length = std::strlen(n);
        if (length > AL_REG_NAME_MAX) {
            // Remembers the refusal; an empty g_name alone would look like a name not yet
            // resolved, and the warning would be logged at each call.
            g_name_refused = true;
            Log_mesg(kSource, __LINE__, "GetInstallationName", LOG_WARNING,
                     "installation name of %zu characters in KHU_NAME refused (at most %d "
                     "allowed); the installation's registry values are not used",
                     length, AL_REG_NAME_MAX);
            return g_name;
        }
        std::memcpy(g_name, n, length + 1);
    }
    // Reached with an empty name when KHU_NAME is unset or empty, or when in service mode no
    // installation matches the directory.
    if (g_name[0] == '\0') std::strcpy(g_name, "Khu");
    return g_name;
}

const char *GetInstallationDirectory(void) {
    if (g_root[0] != '\0') return g_root;
    if (g_service_mode) {
        std::string module = module_file_name();
        // Three sources in falling preference, each tried only when the one before failed: the
        // part of the module path before its bin directory, the fixed product directory, the
        // current directory. A failed getcwd may leave anything in the buffer, hence the reset to
        // empty.
        if (!al_registry_root_from_module_path(module.c_str(), g_root, sizeof g_root) &&
            !GetWindowsProductDirectory(g_root, sizeof g_root, nullptr, 0) &&
            getcwd(g_root, sizeof g_root) == nullptr)
            g_root[0] = '\0';
        return g_root;
    }
    const char *k = std::getenv("KHU");
    // A value too long for g_root is ignored as a whole, since a shortened path would name some
    // other directory.
    if (k != nullptr && std::strlen(k) <= AL_REG_NAME_MAX) std::strcpy(g_root, k);
    return g_root;
}

// The handle is only stored here and used later by dlinfo, so the module has to stay loaded. Null
// is allowed and selects the object that contains this code.
void EnableServiceMode(void *module) {
    g_service_mode = true;
    g_module = module;
}

int al_registry_service_mode(void) {
    return g_service_mode ? 1 : 0;
}

int al_registry_module_file_name(char *out, int size) {
    if (out == nullptr || size < 1) return 0;
    const std::string module = module_file_name();
    return !module.empty() && copy_out(module, out, size) ? 1 : 0;
}

int al_registry_root_from_module_path(const char *module_path, char *out, int size) {
    if (module_path == nullptr || out == nullptr || size < 1) return 0;
    const char *a = std::strstr(module_path, "/bin/");
    const char *b = std::strstr(module_path, "\\bin\\");
    // Takes whichever separator style occurs first: "/opt/x/bin/lib.so" is cut at offset 6 and
    // gives "/opt/x". With several bin directories in the path the first one decides.
    const char *cut = a == nullptr ? b : b == nullptr ? a : std::min(a, b);
    if (cut == nullptr) return 0;
    size_t n = static_cast<size_t>(cut - module_path);
    if (n + 1 > static_cast<size_t>(size)) return 0;
    std::memcpy(out, module_path, n);
    out[n] = '\0';
    return 1;
}

int RegReadInstallationValue(const char *installation, const char *subkey, char *buffer,
                             const char *value_name, int size) {
    if (size < 1 || buffer == nullptr) return 0;
    std::string dir = key_dir(nullptr, installation_key(installation, subkey), false);
    if (dir.empty()) return 0;
    int type;
    std::string data;
    if (!read_value(dir, value_name, type, data)) return 0;
    if (type == AL_REG_SZ || type == AL_REG_EXPAND_SZ) {
        // Shortening happens before expansion. With size 8, a stored "abcdefghij" is returned as
        // "abcdefg", but a "%HOME%" that expands to 8 or more characters makes the call fail
        // instead of being cut.
        if (data.size() > static_cast<size_t>(size) - 1) data.resize(static_cast<size_t>(size) - 1);
        if (data.find('%') != std::string::npos)
            data = expand_references(data, [](const std::string &n) { return process_env(n); });
        return copy_out(data, buffer, size) ? 1 : 0;
    }
    if (type == AL_REG_DWORD) {
        int32_t v;
        std::memcpy(&v, data.data(), 4);
        // The number is given as signed text, so 0xFFFFFFFF reads "-1".
        return copy_out(std::to_string(v), buffer, size) ? 1 : 0;
    }
    // Binary and multi-text data are copied as raw bytes. No terminator is added and the length is
    // not reported, so the caller has to know the format.
    if (data.size() > static_cast<size_t>(size)) return 0;
    std::memcpy(buffer, data.data(), data.size());
    return 1;
}

int RegReadInstallationDword(const char *installation, uint32_t *number, const char *subkey,
                             const char *value_name) {
    if (number == nullptr) return 0;
    std::string dir = key_dir(nullptr, installation_key(installation, subkey), false);
    if (dir.empty()) return 0;
    int type;
    std::string data;
    if (!read_value(dir, value_name, type, data)) return 0;
    if ((type != AL_REG_DWORD && type != AL_REG_BINARY) || data.size() > 4) return 0;
    uint32_t v = 0;
    // The first byte is the lowest: the binary bytes 10 27 (hex) give 0x2710, which is 10000.
    // Missing high bytes count as zero, so empty binary data gives 0.
    for (size_t i = 0; i < data.size(); ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    *number = v;
    return 1;
}

int RegWriteInstallationDword(const char *value_name, uint32_t number, const char *installation,
                              const char *subkey) {
    return RegSetValueByPath(nullptr, installation_key(installation, subkey).c_str(), value_name,
                             &number, 4, AL_REG_DWORD);
}

// A null text reaches RegSetValueByPath as null data and therefore deletes the value, while ""
// stores an empty one. The terminator is not part of the stored length.
int RegWriteInstallationString(const char *value_name, const char *text, const char *installation,
                               const char *subkey) {
    int length = 0;
    if (text != nullptr) {
        size_t n = std::strlen(text);
        if (n > INT32_MAX - 1) return 0;
        length = static_cast<int>(n);
    }
    return RegSetValueByPath(nullptr, installation_key(installation, subkey).c_str(), value_name,
                             text, length, AL_REG_SZ);
}

int RegWriteInstallationMultiString(const char *value_name, const char *const *texts, int count,
                                    const char *installation, const char *subkey) {
    if (count < 0 || (count > 0 && texts == nullptr)) return 0;
    std::string packed;
    // "ab" and "c" are packed as ab, NUL, c, NUL, NUL: 6 bytes. An empty text in the middle looks
    // like the end of the list when it is read back, so texts should not be empty.
    for (int i = 0; i < count; ++i) {
        if (texts[i] == nullptr) return 0;
        packed += texts[i];
        packed += '\0';
        if (packed.size() + 1 > kMultiStringMax) return 0;
    }
    packed += '\0';
    return RegSetValueByPath(nullptr, installation_key(installation, subkey).c_str(), value_name,
                             packed.data(), static_cast<int>(packed.size()), AL_REG_MULTI_SZ);
}

int RegReadInstallationMultiString(const char *installation, const char *subkey,
                                   const char *value_name, char *buffer, int size, char **texts,
                                   int max_texts) {
    if (buffer == nullptr || texts == nullptr || size < 1 || max_texts < 1) return 0;
    std::string dir = key_dir(nullptr, installation_key(installation, subkey), false);
    if (dir.empty()) return 0;
    int type;
    std::string data;
    if (!read_value(dir, value_name, type, data) || type != AL_REG_MULTI_SZ) return 0;
    // A list without its last NUL gets one, so that strlen below stays inside the copied data. The
    // loop also checks the position, because the extra NUL that ends a list may be absent.
    if (data.empty() || data.back() != '\0') data += '\0';
    if (data.size() > static_cast<size_t>(size)) return 0;
    std::memcpy(buffer, data.data(), data.size());
    int n = 0;
    for (size_t pos = 0; pos < data.size() && buffer[pos] != '\0';) {
        // More texts than the caller has room for is a failure, although the array is already
        // filled by then. On success the pointers lead into buffer and live as long as it does. An
        // empty list also returns 0.
        if (n == max_texts) return 0;
        texts[n++] = buffer + pos;
        pos += std::strlen(buffer + pos) + 1;
    }
    return n;
}

int RegReadInstallationRoot(const char *installation, char *buffer, int size) {
    return RegReadInstallationValue(installation, nullptr, buffer, "KHU", size);
}

int FindInstallationByDirectory(const char *directory, char *name, int size) {
    if (name == nullptr || size < 1) return 0;
    name[0] = '\0';
    if (directory == nullptr) return 0;
    std::string dir = key_dir(nullptr, AL_REG_PRODUCT_KEY, false);
    if (dir.empty()) return 0;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    std::vector<std::string> subkeys;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] != '.' && std::strlen(e->d_name) <= AL_REG_NAME_MAX &&
            is_dir(dir + "/" + e->d_name))
            subkeys.push_back(e->d_name);
    }
    closedir(d);
    // readdir has no fixed order. Sorting makes the same installation win each time when several
    // have the same directory.
    std::sort(subkeys.begin(), subkeys.end());
    for (const std::string &k : subkeys) {
        char root[AL_REG_NAME_MAX + 1];
        if (RegReadInstallationValue(k.c_str(), nullptr, root, "KHU", sizeof root) &&
            same_directory(root, directory)) {
            // A match whose name does not fit ends the search; going on could return another
            // installation with the same directory.
            if (k.size() + 1 > static_cast<size_t>(size)) return 0;
            std::strcpy(name, k.c_str());
            return 1;
        }
    }
    return 0;
}

// Null arguments choose the operation, and value_name is tested first: null deletes the key with
// all below it, null data deletes the value, anything else writes and creates missing keys. The
// RegWriteInstallation functions pass their value name on unchanged, so a null name deletes the
// key there too.
int RegSetValueByPath(const char *root, const char *key_path, const char *value_name,
                      const void *data, int length, int type) {
    if (key_path == nullptr || length < 0) return 0;
    if (value_name == nullptr) {
        std::string path = key_path;
        size_t cut = path.rfind('\\');
        if (cut == std::string::npos) return 0;  // a top-level key is not deleted this way
        std::string parent = key_dir(root, path.substr(0, cut), false);
        if (parent.empty()) return 0;
        std::string last = path.substr(cut + 1);
        if (!valid_name(last)) return 0;
        std::string victim = find_entry(parent, last);
        // The directory check keeps a value file of the same name from being removed as if it were
        // a key.
        return !victim.empty() && is_dir(victim) && remove_tree(victim) ? 1 : 0;
    }
    if (data == nullptr) {
        std::string dir = key_dir(root, key_path, false);
        return !dir.empty() && delete_value(dir, value_name) ? 1 : 0;
    }
    std::string dir = key_dir(root, key_path, true);
    if (dir.empty()) return 0;
    return write_value(dir, value_name, type, data, static_cast<size_t>(length)) ? 1 : 0;
}

// Merges into the target: values of the same name are replaced and others stay. Subkeys are copied
// before the values of a key, and the first failure stops the copy, leaving what was copied so
// far.
int RegCopyKeyTree(const char *from_root, const char *from_path, const char *to_root,
                   const char *to_path) {
    if (from_path == nullptr || to_path == nullptr) return 0;
    std::string from = key_dir(from_root, from_path, false);
    if (from.empty() || key_dir(to_root, to_path, true).empty()) return 0;
    DIR *d = opendir(from.c_str());
    if (d == nullptr) return 0;
    std::vector<std::string> keys, values;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' &&
            (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 ||
             std::strncmp(e->d_name, ".tmp.", 5) == 0))
            continue;
        (is_dir(from + "/" + e->d_name) ? keys : values).push_back(e->d_name);
    }
    closedir(d);
    for (const std::string &k : keys) {
        std::string f = std::string(from_path) + "\\" + k;
        std::string t = std::string(to_path) + "\\" + k;
        if (!RegCopyKeyTree(from_root, f.c_str(), to_root, t.c_str())) return 0;
    }
    std::string to = key_dir(to_root, to_path, false);
    for (const std::string &v : values) {
        int type;
        std::string data;
        // Copies go through the parsed form, not byte by byte. A plain text file gains a REG_SZ
        // tag, and a number stored as "0x10" arrives as "16".
        if (!read_value(from, v.c_str(), type, data)) return 0;
        if (!write_value(to, v.c_str(), type, data.data(), data.size())) return 0;
    }
    return 1;
}

// Unlike the key deletion in RegSetValueByPath, this also accepts a path of a single component, a
// top-level key.
int RegDeleteKeyTree(const char *root, const char *key_path) {
    if (key_path == nullptr) return 0;
    std::string dir = key_dir(root, key_path, false);
    return !dir.empty() && remove_tree(dir) ? 1 : 0;
}

int RegDeleteInstallationKey(const char *installation, const char *subkey) {
    if (installation == nullptr) return 0;  // never the whole product key
    return RegDeleteKeyTree(nullptr, installation_key(installation, subkey).c_str());
}

int GetWindowsProductDirectory(char *buffer, int size, char *message, int message_size) {
    // The path needs 10 bytes with its NUL; a missing or smaller buffer is what makes this
    // function fail.
    if (buffer != nullptr && size > 0 && copy_out(kProductDirectory, buffer, size)) return 1;
    if (message != nullptr && message_size > 0)
        std::snprintf(message, static_cast<size_t>(message_size),
                      "GetSystemWindowsDirectory failed (last error= %d)", ENAMETOOLONG);
    // Set last, because snprintf may change errno.
    errno = ENAMETOOLONG;
    return 0;
}

int GetGenericVornDirectoryOnRemoteHost(char *message, const char *host, char *buffer, int size,
                                        int message_size) {
    // The remote registry service has no counterpart on this platform: the connection fails.
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    errno = EHOSTUNREACH;
    if (message != nullptr && message_size > 0)
        std::snprintf(message, static_cast<size_t>(message_size),
                      "GetGenericVornDirectoryOnRemoteHost: RegConnectRegistry ('%s') failed (last "
                      "error= %d)",
                      host != nullptr ? host : "", EHOSTUNREACH);
    return 0;
}

// The result points into the block and is valid until EnvBlockSet replaces that block. An entry
// without '=' counts as set to "", which differs from null for a name that is absent.
const char *EnvBlockGet(const char *block, const char *name) {
    if (block == nullptr || name == nullptr) return nullptr;
    for (const char *p = block; *p != '\0'; p += std::strlen(p) + 1) {
        std::string n = entry_name(p);
        if (name_compare(n, name) == 0) return p[n.size()] == '=' ? p + n.size() + 1 : "";
    }
    return nullptr;
}

// On success the old block is freed and the new one takes its place; on failure null is returned
// and the old block still belongs to the caller.
char *EnvBlockSet(char *block, const char *name, const char *value) {
    if (name == nullptr || *name == '\0' || value == nullptr) return nullptr;
    std::vector<std::string> entries;
    bool written = false;
    // Built before the old block is freed, so value may point into that block.
    std::string entry = std::string(name) + "=" + value;
    if (block != nullptr) {
        for (const char *p = block; *p != '\0'; p += std::strlen(p) + 1) {
            int c = name_compare(entry_name(p), name);
            if (c < 0) {
                entries.push_back(p);
                continue;
            }
            // The new entry goes before the first one that does not sort below it, which keeps a
            // sorted block sorted: setting B in a block of A and C gives A, B, C. Entries with the
            // same name are dropped, so the name occurs once afterwards.
            if (!written) {
                entries.push_back(entry);
                written = true;
            }
            if (c != 0) entries.push_back(p);
        }
    }
    if (!written) entries.push_back(entry);
    char *fresh = make_block(entries);
    if (fresh == nullptr) return nullptr;
    al_free(block);
    return fresh;
}

char *EnvBlockFromProcess(void) {
    std::vector<std::string> entries;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) entries.push_back(*e);
    // Compares names, not whole entries: "A-B=2" would sort before "A=1" as text because '-' is
    // below '=', yet the name "A" comes before "A-B". The stable sort leaves entries of equal name
    // in their original order, so EnvBlockGet finds the first of them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::string &a, const std::string &b) {
                         return name_compare(entry_name(a.c_str()), entry_name(b.c_str())) < 0;
                     });
    return make_block(entries);
}

char *BuildInstallationEnvironment(const char *installation, const char *root_directory,
                                   int *status) {
    int dummy;
    // Lets the rest of the function set the status without testing the pointer each time.
    if (status == nullptr) status = &dummy;
    *status = 0;
    std::string name = installation != nullptr ? installation : GetInstallationName();
    if (name.empty()) {  // no installation (a refused KHU_NAME): no environment of another one
        *status = 1;
        return nullptr;
    }
    std::string root;
    if (root_directory != nullptr) {
        root = root_directory;
    } else {
        char buf[AL_REG_NAME_MAX + 1];
        // Without a given directory the installation's stored KHU value counts, and the process's
        // own directory is the last resort.
        root = RegReadInstallationRoot(name.c_str(), buf, sizeof buf) ? buf
                                                                      : GetInstallationDirectory();
    }
    char *block = EnvBlockFromProcess();
    if (block != nullptr) block = EnvBlockSet(block, "KHU_NAME", name.c_str());
    if (block != nullptr) block = EnvBlockSet(block, "KHU", root.c_str());
    if (block == nullptr) return nullptr;

    std::string dir = key_dir(nullptr, installation_key(name.c_str(), "Environment"), false);
    // Without an Environment key the block is still returned, holding the process environment with
    // KHU_NAME and KHU set; status 2 tells the caller so.
    DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (d == nullptr) {
        *status = 2;
        return block;
    }
    std::vector<std::string> values;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] != '.' && !is_dir(dir + "/" + e->d_name)) values.push_back(e->d_name);
    }
    closedir(d);
    // The order matters because each value is expanded against the block built so far. With A =
    // "x" and B = "%A%y", B becomes "xy", whereas a reference from A to B sees the process's B.
    std::sort(values.begin(), values.end());
    for (const std::string &v : values) {
        int type;
        std::string data;
        if (!read_value(dir, v.c_str(), type, data)) continue;
        if (type == AL_REG_DWORD) {
            int32_t n;
            std::memcpy(&n, data.data(), 4);
            data = std::to_string(n);
        } else if (type == AL_REG_SZ || type == AL_REG_EXPAND_SZ) {
            // The installation's PATH extends the process's search path rather than replacing
            // it. An empty value or one ending in ':' gains no empty element (that would put the
            // current directory on the path), and without a PATH to extend nothing is added.
            if (v == "PATH" && data.find("%PATH%") == std::string::npos &&
                EnvBlockGet(block, "PATH") != nullptr)
                data += data.empty() || data.back() == ':' ? "%PATH%" : ":%PATH%";
            // The block is not replaced until after the expansion, so a value that refers to its
            // own name gets the previous one: PATH stored as "/x/bin" over a process PATH of
            // "/usr/bin" becomes "/x/bin:/usr/bin".
            const char *current = block;
            data = expand_references(data, [&](const std::string &ref) -> const char * {
                // These two are answered from the arguments and not from the block, so they keep
                // their meaning even when the Environment key holds values of the same names.
                if (ref == "KHU_NAME") return name.c_str();
                if (ref == "KHU") return root.c_str();
                return EnvBlockGet(current, ref.c_str());
            });
            if (data.size() > kEnvValueMax) {  // an expansion that cannot be held
                al_free(block);
                *status = 3;
                return nullptr;
            }
        } else {
            continue;  // binary and multi-text values are no environment variables
        }
        // A null result leaves the old block in place, which is why it is kept in block until
        // success is known and freed here otherwise.
        char *next = EnvBlockSet(block, v.c_str(), data.c_str());
        if (next == nullptr) {
            al_free(block);
            *status = 3;
            return nullptr;
        }
        block = next;
    }
    return block;
}

char *al_backslash_to_slash(char *text) {
    return al_replace_char(text, '\\', '/');
}
char *al_slash_to_backslash(char *text) {
    return al_replace_char(text, '/', '\\');
}

// Changes the text in place and returns the same pointer, so calls can be nested. Null passes
// through as null.
char *al_replace_char(char *text, char from, char to) {
    if (text == nullptr) return nullptr;
    for (char *p = text; *p != '\0'; ++p)
        if (*p == from) *p = to;
    return text;
}

int al_quote_text(char *buffer, int size, const char *text) {
    if (buffer == nullptr || text == nullptr || size < 1) return 0;
    size_t n = std::strlen(text);
    // A text that begins with a quote is taken as quoted already and copied unchanged; its end is
    // not checked.
    if (text[0] == '"') {
        if (n + 1 > static_cast<size_t>(size)) return 0;
        std::memcpy(buffer, text, n + 1);
        return 1;
    }
    // Room for the text, two quotes and the NUL: a b has 3 characters and needs 6 bytes. Quotes
    // inside the text are copied without escaping.
    if (n + 3 > static_cast<size_t>(size)) return 0;
    buffer[0] = '"';
    std::memcpy(buffer + 1, text, n);
    buffer[n + 1] = '"';
    buffer[n + 2] = '\0';
    return 1;
}

// Reads the stored value alone; the process environment comes in through %NAME% references inside
// it. After a refused KHU_NAME the installation name is empty and the lookup returns 0.
int al_registry_env_value(const char *name, char *buffer, int size) {
    if (name == nullptr) return 0;
    return RegReadInstallationValue(GetInstallationName(), "Environment", buffer, name, size);
}

int al_registry_khu_value(char *buffer, int size) {
    return RegReadInstallationRoot(GetInstallationName(), buffer, size);
}

// Returns to the state at process start, service mode included, so that the next lookups read
// their sources again. Pointers obtained earlier from the name and directory functions then show
// empty strings.
void al_registry_reset(void) {
    g_name[0] = '\0';
    g_name_refused = false;
    g_root[0] = '\0';
    g_service_mode = false;
    g_module = nullptr;
}
}
