// The user's settings: resource conversions, rights and version paths.
#include "platform/al_user.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource_general.h"

namespace {

constexpr const char *kSource = "al_user";
constexpr int kDefaultVrcPaths = 20;

char g_terminal[16] = "CON:";
char g_package_comb[16];
unsigned char g_compauth[1000 / 8 + 1];
char **g_vrc_paths = nullptr;
int g_vrc_capacity = 0;
int g_vrc_count = 0;
bool g_n_vrc_set = false;

}  // namespace

extern "C" {

int al_convert_exec_perms(al_resource *record, const char *text) {
    unsigned char v = 0;
    if (text[0] == '1') v = 1;
    if (text[0] == '2') v = 2;
    if (text[0] != '\0' && text[1] == '1') v |= 4;
    if (text[0] != '\0' && text[1] != '\0' && text[2] == '1') v |= 8;
    if (record->variable != nullptr) *static_cast<unsigned char *>(record->variable) = v;
    return 0;
}

int al_convert_compauth(al_resource *, const char *text) {
    for (const char *p = text; *p != '\0'; p += 3) {
        if (!std::isdigit(static_cast<unsigned char>(p[0])) ||
            !std::isdigit(static_cast<unsigned char>(p[1])) ||
            !std::isdigit(static_cast<unsigned char>(p[2]))) {
            Log_mesg(kSource, __LINE__, "compauth", LOG_TO_FILE | LOG_WARNING,
                     "Invalid company number in compauth '%s'", text);
            return -1;
        }
        int n = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
        g_compauth[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    }
    return 0;
}

int al_convert_termauth(al_resource *record, const char *text) {
    int16_t allowed = 0;
    size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == ' ') --len;
    if (len == 0) {
        allowed = 1;
    } else {
        size_t tl = std::strlen(g_terminal);
        for (size_t i = 0; i < len;) {
            while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
            size_t start = i;
            while (i < len && text[i] != ' ' && text[i] != '\t') ++i;
            if (i - start == tl && tl > 0 && std::strncmp(text + start, g_terminal, tl) == 0)
                allowed = 1;
        }
    }
    if (record->variable != nullptr) *static_cast<int16_t *>(record->variable) = allowed;
    return 0;
}

int al_convert_vrc_path(al_resource *, const char *text) {
    if (g_package_comb[0] != '\0') return 0;
    for (int i = 0; i < g_vrc_count; ++i)
        if (std::strcmp(g_vrc_paths[i], text) == 0) return 0;
    if (g_vrc_paths == nullptr) {
        g_vrc_capacity = al_res_n_vrc_path > 0 ? al_res_n_vrc_path : kDefaultVrcPaths;
        if (al_res_n_vrc_path <= 0)
            Log_mesg(kSource, __LINE__, "vrc_path", LOG_TO_FILE | LOG_INFO,
                     "n_vrc_path is 0: room is made for %d version paths", kDefaultVrcPaths);
        g_vrc_paths = static_cast<char **>(
            al_alloc(static_cast<int32_t>((g_vrc_capacity + 1) * sizeof(char *)), AL_PERM | AL_ZERO,
                     0, nullptr));
        if (g_vrc_paths == nullptr) return -1;
    }
    if (g_vrc_count >= g_vrc_capacity) {
        Log_mesg(kSource, __LINE__, "vrc_path", LOG_TO_FILE,
                 "Version path '%s' not added: the list of %d version paths is full", text,
                 g_vrc_capacity);
        return -1;
    }
    char *copy = al_strdup(text, AL_PERM, 0);
    if (copy == nullptr) return -1;
    g_vrc_paths[g_vrc_count++] = copy;
    return 0;
}

int al_convert_n_vrc_path(al_resource *record, const char *text) {
    if (g_n_vrc_set || g_package_comb[0] != '\0' || g_vrc_paths != nullptr) return 0;
    long n = std::strtol(text, nullptr, 10);
    if (n < 0 || n > 10000) return -1;
    if (record->variable != nullptr)
        *static_cast<int16_t *>(record->variable) = static_cast<int16_t>(n);
    g_n_vrc_set = true;
    return 0;
}

int al_user_right(int bit) {
    if (al_res_usertype == 'S') return 1;
    if (bit < 0 || bit > 999) return 0;
    return (g_compauth[bit / 8] >> (bit % 8)) & 1;
}

const char *const *al_vrc_paths(int *count) {
    if (count != nullptr) *count = g_vrc_count;
    static const char *const kEmpty[] = {nullptr};
    return g_vrc_paths != nullptr ? g_vrc_paths : kEmpty;
}

const char *al_terminal_name(void) {
    return g_terminal;
}
}
