// Collects what the SQL engine's trace stream writes while an object of this class lives.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/lib/sql/Common/SQLTraceStream.h"

namespace zdbtest {

// Switches on the trace classes of `flags` (octal text of the setting), sends the stream into a
// temporary file and starts at depth 0 on a fresh line (a line left open by earlier output is
// ended into /dev/null). The destructor switches the trace off and restores the default sink.
class SqlTraceCapture {
  public:
    explicit SqlTraceCapture(const char *flags = "1") {
        setenv("VORN_SQL_TRACE", flags, 1);
        setenv("ZT_SQL_TRACE", "0", 1);
        SQLTraceStream::RefreshFlags();
        sink_ = std::tmpfile();
        if (FILE *discard = std::fopen("/dev/null", "w")) {
            SQLTraceStream::SetSink(discard);
            SQLTraceStream::Instance().EndLine();
            std::fclose(discard);
        }
        SQLTraceStream::Instance().ResetDepth();
        SQLTraceStream::SetSink(sink_);
    }
    ~SqlTraceCapture() {
        SQLTraceStream::SetSink(nullptr);
        std::fclose(sink_);
        setenv("VORN_SQL_TRACE", "0", 1);
        SQLTraceStream::RefreshFlags();
        SQLTraceStream::Instance().ResetDepth();
    }
    SqlTraceCapture(const SqlTraceCapture &) = delete;
    SqlTraceCapture &operator=(const SqlTraceCapture &) = delete;

    // Everything written so far.
    std::string Text() {
        std::fflush(sink_);
        std::rewind(sink_);
        std::string text;
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, sink_)) > 0) text.append(buffer, n);
        return text;
    }
    // Everything written so far; the next call starts after it.
    std::string Take() {
        std::string text = Text();
        std::fclose(sink_);
        sink_ = std::tmpfile();
        SQLTraceStream::SetSink(sink_);
        return text;
    }

  private:
    FILE *sink_;
};

}  // namespace zdbtest
