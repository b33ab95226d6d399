// What the conversion tests share: a scoped code set, the hooks that capture error reports and
// answer the UTF-T question, and the outcome of one conversion with its printed form.
#ifndef TESTS_TEXT_TSS_CONVERSION_OUTCOME_H
#define TESTS_TEXT_TSS_CONVERSION_OUTCOME_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "text/tss_codeset.h"

namespace tssconv {

// The error reports of the conversions since the last clear, as "routine|text".
inline std::vector<std::string> g_reports;

// Error hook that appends each report to g_reports.
inline void capture_report(const char *routine, const char *format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    g_reports.push_back(std::string(routine) + "|" + text);
}

// UTF-T hook answering g_utf_t.
inline int g_utf_t = 1;
inline int hooked_utf_t_answer() {
    return g_utf_t;
}

// Makes a code set current for the life of the object.
class CodeSet {
  public:
    explicit CodeSet(const char *name) : previous_(tss_codeset_select(tss_codeset_lookup(name))) {}
    ~CodeSet() { tss_codeset_select(previous_); }
    CodeSet(const CodeSet &) = delete;
    CodeSet &operator=(const CodeSet &) = delete;

  private:
    int previous_;
};

// Everything a conversion leaves behind. The target holds its whole room and eight units past
// it, 0xEE where nothing was written.
struct Outcome {
    int result = 0;
    std::vector<uint8_t> target;
    int32_t source_used = 0;
    int32_t chars_done = 0;
    uint32_t target_used = 0;
    std::vector<std::string> reports;

    bool operator==(const Outcome &) const = default;
};

// The outcome as one text for a failure message.
inline std::string show(const Outcome &o) {
    std::string s = "result " + std::to_string(o.result) + ", used " +
                    std::to_string(o.source_used) + ", chars " + std::to_string(o.chars_done) +
                    ", produced " + std::to_string(o.target_used) + ", target";
    char hex[4];
    for (uint8_t b : o.target) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        s += hex;
    }
    for (const std::string &r : o.reports) s += "\n  " + r;
    return s;
}

}  // namespace tssconv

#endif
