// The helpers that the actions of the classic grammar (qc_grammar_actions.cpp, its operands in
// qc_grammar_operands.cpp and its hints in qc_grammar_hints.cpp) share. Internal to the classic
// engine; single-threaded.
#pragma once

#include <stdint.h>

#include "classic/syntax/qc_parse.h"

namespace qcgrammar {

// A copy of `text` in the current query's compile group; null for a null text or when memory
// runs out.
char *copy_text(const char *text);

// A new operand of `kind` whose value is `record`; null when memory runs out.
QpOperand *record_operand(int32_t kind, void *record);

}  // namespace qcgrammar
