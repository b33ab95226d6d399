// Helpers shared by the value, parameter and schema tests: store builders for case tables, the
// capture of trace output, the check of a fatal internal stop, and the data-language table.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "support/sql_trace_capture.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "platform/al_user.h"
#include "support/child_process.h"
#include "support/khu_root.h"

namespace sqlvalue {

// Fills a store; case tables hold these so that each case builds fresh stores.
using Fill = std::function<void(SQLValueStore &)>;

inline Fill Int(int32_t v) {
    return [v](SQLValueStore &s) { s.SetInteger(v); };
}
inline Fill Real(double v) {
    return [v](SQLValueStore &s) { s.SetReal(v); };
}
inline Fill Date(int32_t v) {
    return [v](SQLValueStore &s) { s.SetDate(v); };
}
inline Fill Time(int64_t v) {
    return [v](SQLValueStore &s) { s.SetTimestamp(v); };
}
inline Fill Days(int32_t v) {
    return [v](SQLValueStore &s) { s.SetIntervalDays(v); };
}
inline Fill Secs(int64_t v) {
    return [v](SQLValueStore &s) { s.SetIntervalSeconds(v); };
}
inline Fill Str(std::string text) {
    return [text](SQLValueStore &s) { s.SetString(static_cast<int>(text.size()), text.data()); };
}
inline Fill ML(std::string language, std::string text) {
    return [language, text](SQLValueStore &s) {
        s.SetMLString(language.data(), text.data(), static_cast<int>(text.size()));
    };
}
inline Fill Raw(std::string bytes) {
    return [bytes](SQLValueStore &s) { s.SetRaw(static_cast<int>(bytes.size()), bytes.data()); };
}
// A NULL store of the type the inner fill gives.
inline Fill Null(Fill inner) {
    return [inner](SQLValueStore &s) {
        inner(s);
        s.SetNull();
    };
}
inline Fill Arr(std::initializer_list<Fill> elements) {
    std::vector<Fill> list(elements);
    return [list](SQLValueStore &s) {
        s.SetArray(static_cast<int>(list.size()));
        for (size_t i = 0; i < list.size(); ++i) list[i](s.GetElement(static_cast<int>(i)));
    };
}

using TraceCapture = zdbtest::SqlTraceCapture;

// Runs `body` in a child and expects the engine's fatal stop with `message`. The child dies of the
// stop's signal without the crash reports of the sanitizers or of the library, which take long
// under the sanitizers and are not what is checked here.
inline void ExpectInternalError(const std::function<void()> &body, const std::string &message) {
    zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        zdbtest::end_stops_without_crash_report();
        body();
    });
    EXPECT_FALSE(r.exited && r.exit_code == 0) << message;
    EXPECT_NE(r.err.find("Internal error:\n" + message + "\n"), std::string::npos)
        << "expected: " << message << "\nstderr: " << r.err;
}

// A data-language table of the three languages eng (base), fra and deu, loaded before the first
// test of the program. The platform reads the table, and takes the installation root from KHU, once
// per process at first use, so a program that needs the languages loads them here, before any test
// can touch either, and keeps the root for the whole run.
class ThreeDataLanguages : public ::testing::Environment {
  public:
    void SetUp() override {
        root_ = std::make_unique<zdbtest::KhuRoot>();
        root_->write("lib/data_langs", "eng:b\nfra:a\ndeu:a\n");
        al_load_data_languages();
        ASSERT_EQ(data_language_active_count(), 3);
    }
    void TearDown() override { root_.reset(); }

  private:
    std::unique_ptr<zdbtest::KhuRoot> root_;
};

}  // namespace sqlvalue
