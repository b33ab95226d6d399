// Profile files: "[section]" and "key=value" lines.
#include "platform/al_profile.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The text without surrounding blanks, tabs and line ends.
std::string trimmed(const std::string &text) {
    const char *blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Text made up only of blanks must leave here, since npos would break the length computed
    // below.
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool same_name(const std::string &a, const char *b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Reads one whole line, however long; false at the end of the file.
bool read_line(FILE *f, std::string &line) {
    line.clear();
    // An int, so that EOF stays distinct from a byte of value 0xFF.
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    // An empty line still returns true, and so does a last line without a newline; only a call
    // that reads nothing ends the caller's loop.
    return any;
}

// Needs size >= 1, which al_profile_string checks first. With size 4, "abcdef" is stored as "abc"
// plus the NUL and 3 is returned.
int copy_out(const std::string &value, char *out, int size) {
    size_t n = value.size();
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

extern "C" {

int al_profile_string(const char *path, const char *section, const char *key,
                      const char *default_text, char *out, int size) {
    if (out == nullptr || size < 1) return 0;
    // Copied before out is written, so default_text may point into out.
    const std::string fallback = default_text != nullptr ? default_text : "";
    if (path == nullptr || section == nullptr || key == nullptr)
        return copy_out(fallback, out, size);
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) return copy_out(fallback, out, size);
    const std::string wanted_section = trimmed(section);
    const std::string wanted_key = trimmed(key);
    std::string line;
    bool in_section = false;
    while (read_line(f, line)) {
        const std::string t = trimmed(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            const size_t close = t.find(']');
            // Any header line decides anew: one without ']' or with another name ends the section,
            // and a later header of the same name resumes it.
            in_section = close != std::string::npos &&
                         same_name(trimmed(t.substr(1, close - 1)), wanted_section.c_str());
            continue;
        }
        if (!in_section) continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos || !same_name(trimmed(t.substr(0, eq)), wanted_key.c_str()))
            continue;
        std::string value = trimmed(t.substr(eq + 1));
        // Runs after trimming, so blanks inside the quotes survive. The size test keeps a lone
        // quote, which is both first and last character, as the value.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        std::fclose(f);
        return copy_out(value, out, size);
    }
    std::fclose(f);
    return copy_out(fallback, out, size);
}
}
