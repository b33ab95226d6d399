// Collecting what the library logs through its log hook, for tests that check message texts.
#pragma once

#include <string>

namespace zdbtest {

// Every message the hook received, one per line.
std::string &captured_log();
// The log hook that appends to captured_log(); install it with log_set_log_hook.
void capture_log_message(const char *message);

}  // namespace zdbtest
