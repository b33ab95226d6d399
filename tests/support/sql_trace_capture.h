// Collects what the SQL engine's trace stream writes while an object of this class lives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "dbclient/c_dbres.h"

namespace zdbtest {

// Keeps the trace settings (VORN_SQL_TRACE and ZT_SQL_TRACE) as found while it lives: the
// destructor gives the two resources the values they had and sets the variables back, or unsets
// those that were unset, and refreshes the trace flags. (A resource follows its variable only while
// the variable is set, so unsetting alone would leave the last value given.)
class SqlTraceSettingsKept {
  public:
    SqlTraceSettingsKept()
        : saved_{Saved("VORN_SQL_TRACE", db_resource_vorn_sql_trace()),
                 Saved("ZT_SQL_TRACE", db_resource_zt_sql_trace())} {}
    ~SqlTraceSettingsKept() {
        for (const Setting &setting : saved_) {
            // The resource's text is octal.
            char text[24];
            const long value = setting.resource;
            std::snprintf(text, sizeof text, "%s%lo", value < 0 ? "-" : "",
                          static_cast<unsigned long>(value < 0 ? -value : value));
            setenv(setting.name, text, 1);
        }
        SQLTraceStream::RefreshFlags();
        for (const Setting &setting : saved_) {
            if (setting.set)
                setenv(setting.name, setting.value.c_str(), 1);
            else
                unsetenv(setting.name);
        }
        SQLTraceStream::RefreshFlags();
    }
    SqlTraceSettingsKept(const SqlTraceSettingsKept &) = delete;
    SqlTraceSettingsKept &operator=(const SqlTraceSettingsKept &) = delete;

  private:
    struct Setting {
        const char *name;
        bool set;
        std::string value;
        int32_t resource;  // the resource's value
    };
    static Setting Saved(const char *name, int32_t resource) {
        const char *value = std::getenv(name);
        return Setting{name, value != nullptr, value != nullptr ? value : "", resource};
    }

    Setting saved_[2];
};

// Switches on the trace classes of `flags` (octal text of the setting), sends the stream into a
// temporary file and starts at depth 0 on a fresh line (a line left open by earlier output is
// ended into /dev/null). The destructor puts the trace settings back as it found them and
// restores the default sink.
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
    SqlTraceSettingsKept kept_;
    FILE *sink_;
};

}  // namespace zdbtest
