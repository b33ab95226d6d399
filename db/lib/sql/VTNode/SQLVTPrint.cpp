#include "db/lib/sql/VTNode/SQLVTPrint.h"

#include "db/lib/sql/Common/SQLTraceStream.h"

int SQLVTTraceActive() {
    return SQLTraceStream::Instance().Flags() != 0;
}

void SQLVTPrintOpen(const char *name) {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << name << "(";
    trace.Indent();
}

void SQLVTPrintLabel(const char *label) {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace.EndLine();
    trace << label << ": ";
}

void SQLVTPrintField(const char *label, int32_t value) {
    if (!SQLVTTraceActive()) return;
    SQLVTPrintLabel(label);
    SQLTraceStream::Instance().WriteInt(value);
}

void SQLVTPrintField(const char *label, const char *text) {
    if (!SQLVTTraceActive()) return;
    SQLVTPrintLabel(label);
    SQLTraceStream::Instance().WriteString(text != nullptr ? text : "NULL");
}

void SQLVTPrintBoolField(const char *label, int value) {
    if (!SQLVTTraceActive()) return;
    SQLVTPrintLabel(label);
    SQLTraceStream::Instance().WriteString(value ? "True" : "False");
}

void SQLVTPrintNewLine() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (!trace.AtLineStart()) trace.EndLine();
}

void SQLVTPrintClose() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}
