// The common trace layout of the logical objects' Print operations:
//
//   VTTable(                        name and "(" on the current line, one level deeper
//      Id: 3                        each field on a new line: label, ": ", value
//      TableName: tccom001
//      <child's own Print>          children start on a new line at the current depth
//   )                               one level back, ")" and a line end
//
// Numbers print with "%d", texts with "%s" (an absent text as "NULL"), booleans as "True" or
// "False". Nothing is written, and the depth is left alone, while no trace flag is set.
#pragma once

#include <cstdint>

// 1 while some trace flag is set (logical objects print only then).
int SQLVTTraceActive();

// "<name>(" at the current position (indented at the start of a line); one level deeper.
void SQLVTPrintOpen(const char *name);
// A new line with "<label>: "; the value follows with the writers below or the trace stream.
void SQLVTPrintLabel(const char *label);
void SQLVTPrintField(const char *label, int32_t value);
void SQLVTPrintField(const char *label, const char *text);
void SQLVTPrintBoolField(const char *label, int value);
// Ends the current line unless it is empty: a child's Print starts on a line of its own.
void SQLVTPrintNewLine();
// One level back (never below 0), ")" (indented at the start of a line) and a line end.
void SQLVTPrintClose();
