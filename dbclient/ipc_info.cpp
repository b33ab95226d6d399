// The driver registry file "lib/ipc_info" and the name forms of a logical server.
//
// The file says for each logical server name how its driver is started on this host: one line of
// three words (name, protocol letter, program) or six words (name, three unused words, protocol
// letter, program). It is read once per process and kept.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "dbclient/ipc_conn.h"
#include "dbclient/ipc_direct.h"
#include "dbclient/ipc_text.h"
#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"
#include "platform/al_scramble.h"

namespace {

constexpr int kLineSize = 512;      // longest registry line kept, with the terminator
constexpr int kWordVector = 7;      // six words at most, and the vector's end
constexpr int kPasswordField = 32;  // characters of a scrambled password in the colon form

char *g_ipc_info = nullptr;  // the whole file, ended by two NULs; null until read

using ipc_text::copy_field;
using ipc_text::copy_text;

// Replaces every `pattern` in `text` (of `size` bytes), leftmost first, again and again until none
// is left. False when the result does not fit, which also ends a value that keeps producing the
// pattern.
bool replace_all(char *text, size_t size, const char *pattern, const char *value) {
    const size_t plen = std::strlen(pattern);
    const size_t vlen = std::strlen(value);
    for (char *at = std::strstr(text, pattern); at != nullptr; at = std::strstr(text, pattern)) {
        const size_t len = std::strlen(text);
        if (len - plen + vlen >= size) return false;
        std::memmove(at + vlen, at + plen, len - static_cast<size_t>(at - text) - plen + 1);
        std::memcpy(at, value, vlen);
    }
    return true;
}

// Reads the registry file into g_ipc_info; 0 or -1 with errno.
int load_ipc_info() {
    al_stream *s = sopen_khu_text("lib/ipc_info");
    if (s == nullptr) return -1;
    struct stat st;
    if (stream_fstat(s, &st) != 0 || st.st_size < 0 || st.st_size > 64 * 1024 * 1024) {
        const int error = errno != 0 ? errno : EFBIG;
        sclose(s);
        errno = error;
        return -1;
    }
    const auto size = static_cast<int32_t>(st.st_size);
    auto *block =
        static_cast<char *>(al_alloc(size + 2, AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    if (block == nullptr) {
        sclose(s);
        errno = ENOMEM;
        return -1;
    }
    const long got = size > 0 ? sread(s, size, block) : 0;
    // A file that cannot be read is not kept as an empty one: the next look-up tries again.
    const bool failed = got < 0 || serror(s);
    const int error = errno;
    sclose(s);
    if (failed) {
        al_free(block);
        errno = error != 0 ? error : EIO;
        return -1;
    }
    block[got] = '\0';
    g_ipc_info = block;
    return 0;
}

uint32_t protocol_flag(char letter) {
    switch (letter) {
        case 'D':
        case 'd':
            return IPC_INPROC;
        case 'M':
        case 'm':
        case 'P':
        case 'p':
            return IPC_PIPE;
        case 'S':
        case 's':
            return IPC_SOCKET;
        default:
            return 0;
    }
}

// ":user:<32 scrambled characters><separator>root@host!server"
int parse_colon_form(const char *name, ipc_entry *e) {
    const char *user = name + 1;
    const char *colon = std::strchr(user, ':');
    if (colon == nullptr) return -1;
    const char *field = colon + 1;
    if (std::strlen(field) < static_cast<size_t>(kPasswordField) + 1) return -1;
    const char *root = field + kPasswordField + 1;  // one separator character skipped
    const char *at = std::strchr(root, '@');
    if (at == nullptr) return -1;
    const char *bang = std::strchr(at + 1, '!');
    if (bang == nullptr) return -1;
    char scrambled[kPasswordField + 1];
    std::memcpy(scrambled, field, kPasswordField);
    scrambled[kPasswordField] = '\0';
    if (!copy_field(e->user, sizeof e->user, user, static_cast<size_t>(colon - user)) ||
        al_unscramble(scrambled, e->password, sizeof e->password) < 0 ||
        !copy_field(e->remote_root, sizeof e->remote_root, root, static_cast<size_t>(at - root)) ||
        !copy_field(e->host, sizeof e->host, at + 1, static_cast<size_t>(bang - at - 1)) ||
        !copy_text(e->server, sizeof e->server, bang + 1))
        return -1;
    return 0;
}

int parse_remote_name(const char *name, ipc_entry *e) {
    if (name[0] == ':') {
        if (parse_colon_form(name, e) != 0) return -1;
    } else {
        const char *bang = std::strchr(name, '!');
        if (!copy_field(e->host, sizeof e->host, name, static_cast<size_t>(bang - name)) ||
            !copy_text(e->server, sizeof e->server, bang + 1))
            return -1;
    }
    if (e->host[0] == '\0' || e->server[0] == '\0') return -1;
    return 0;
}

// Scans the cached file for the server name of `e`; 0 when a usable line was found.
int scan_ipc_info(ipc_entry *e) {
    const char *root = get_khu_ex(KHU_SLASH_FORM);
    char line[kLineSize];
    int result = -1;
    // Each usable line of the name decides (true); other lines pass (false).
    auto take = [&](int line_number) {
        char *words[kWordVector];
        int count = 0;
        if (split_words(words, line, AL_SPLIT_SKIP_EMPTY, kWordVector, &count) == nullptr ||
            count == 0 || std::strcmp(words[0], e->server) != 0)
            return false;
        if (count != 3 && count != 6) {
            Log_mesg("ipc_info", __LINE__, "ipc_info", 0,
                     "File %s/lib/ipc_info, line %d, tag \"%s\" - Unexpected number of entries "
                     "(%d).\n",
                     root, line_number, words[0], count);
            return false;
        }
        const char letter = words[count == 3 ? 1 : 4][0];
        const char *program = words[count == 3 ? 2 : 5];
        if ((letter == 'D' || letter == 'd') && ipc_dir_driver_loaded()) {
            if (al_debug_level & 0x20)
                std::fprintf(stderr,
                             "Attempt to start more than one shared library: %s. Fall back to "
                             "standalone driver with same logical name (see %s/lib/ipc_info)",
                             e->server, root);
            return false;
        }
        const char *bin = al_getenv("KHU_BIN", 1);
        if (!copy_text(e->program, sizeof e->program, program) ||
            !replace_all(e->program, sizeof e->program, "${KHU}", root) ||
            !replace_all(e->program, sizeof e->program, "${KHU_BIN}", bin != nullptr ? bin : "")) {
            e->program[0] = '\0';
            Log_mesg("ipc_info", __LINE__, "ipc_info", 0,
                     "File %s/lib/ipc_info, line %d, tag \"%s\" - Program longer than %d "
                     "characters ignored.\n",
                     root, line_number, words[0], IPC_NAME_SIZE - 1);
            return false;
        }
        const uint32_t flag = protocol_flag(letter);
        if (flag == 0) {
            Log_mesg("ipc_info", __LINE__, "ipc", 0, "Unknown protocol '%c'.", letter);
            return true;
        }
        e->flags |= flag;
        result = 0;
        return true;
    };
    auto too_long = [&](int line_number) {
        Log_mesg("ipc_info", __LINE__, "ipc_info", 0,
                 "File %s/lib/ipc_info, line %d - Line longer than %d characters ignored.\n", root,
                 line_number, kLineSize - 1);
    };
    if (ipc_text::walk_lines(g_ipc_info, line, sizeof line, take, too_long)) return result;
    Log_mesg("ipc_info", __LINE__, "ipc", 0, "Server '%s' not listed in ipc_info file.", e->server);
    return -1;
}

}  // namespace

extern "C" {

int ipc_info_lookup(const char *name, ipc_entry *e) {
    std::memset(e, 0, sizeof *e);
    if (name == nullptr) return -1;
    if (std::strchr(name, '!') != nullptr) {
        if (parse_remote_name(name, e) != 0) {
            std::memset(e, 0, sizeof *e);
            Log_mesg("ipc_info", __LINE__, "ipc", 0,
                     "Malformed or over-long remote server name (%d characters).",
                     static_cast<int>(std::strlen(name)));
            return -1;
        }
        e->flags = IPC_REMOTE | IPC_SOCKET;
        return 0;
    }
    if (!copy_text(e->server, sizeof e->server, name)) {
        Log_mesg("ipc_info", __LINE__, "ipc", 0, "Server name longer than %d characters: '%.*s...'",
                 IPC_NAME_SIZE - 1, IPC_NAME_SIZE - 1, name);
        return -1;
    }
    e->flags = IPC_REGISTRY;
    if (g_ipc_info == nullptr && load_ipc_info() != 0) {
        Log_mesg("ipc_info", __LINE__, "ipc", 0, "Error %d: cannot open ipc_info", errno);
        return -1;
    }
    return scan_ipc_info(e);
}

int ipc_info_lists_driver(const char *name) {
    if (name == nullptr || (g_ipc_info == nullptr && load_ipc_info() != 0)) return 0;
    char line[kLineSize];
    auto names = [&](int) {
        char *words[kWordVector];
        int count = 0;
        return split_words(words, line, AL_SPLIT_SKIP_EMPTY, kWordVector, &count) != nullptr &&
               (count == 3 || count == 6) && std::strcmp(words[0], name) == 0 &&
               protocol_flag(words[count == 3 ? 1 : 4][0]) != 0;
    };
    return ipc_text::walk_lines(g_ipc_info, line, sizeof line, names, [](int) {}) ? 1 : 0;
}

void ipc_info_forget(void) {
    al_free(g_ipc_info);
    g_ipc_info = nullptr;
}

}  // extern "C"
