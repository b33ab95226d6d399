/*
 * Appends hook messages to one process-wide string that callers may clear by reference.
 */
#include "support/log_capture.h"

namespace zdbtest {

std::string &captured_log() {
    static std::string log;
    return log;
}

void capture_log_message(const char *message) {
    captured_log() += message;
    captured_log() += '\n';
}

}  // namespace zdbtest
