// Multi-language values: the check rules, their texts, and merging a value written in one data
// language into the stored one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/al_mlv.h"
#include "platform/al_user.h"
#include "support/child_process.h"
#include "support/khu_root.h"

using namespace zdbtest;

namespace {

constexpr int L = 6;  // description bytes per record

struct Record {
    std::string text;
    int status;
};

// A value of L-byte descriptions (NUL-terminated when shorter) and their status bytes.
std::vector<unsigned char> value(const std::vector<Record> &records) {
    std::vector<unsigned char> v;
    for (const Record &r : records) {
        std::vector<unsigned char> d(L, 0);
        for (size_t i = 0; i < r.text.size() && i < static_cast<size_t>(L); ++i) d[i] = r.text[i];
        v.insert(v.end(), d.begin(), d.end());
        v.push_back(static_cast<unsigned char>(r.status));
    }
    return v;
}

Record own(int i, const std::string &text) {
    return {text, 0x40 + i};
}
Record falls_back(int to, const std::string &text) {
    return {text, 0x40 + to};
}
Record und(const std::string &text = "") {
    return {text, 0x40 + 63};
}

TEST(MlvCheck, RulesInOrder) {
    struct Case {
        const char *what;
        std::vector<Record> records;
        int result;
    } cases[] = {
        {"every record its own", {own(0, "huis"), own(1, "house"), own(2, "maison")}, 0},
        {"falls back with the same text", {own(0, "huis"), falls_back(0, "huis"), own(2, "x")}, 0},
        {"all undefined and empty", {und(), und(), und()}, 0},
        {"no bit 6", {own(0, "a"), {"b", 0x01}, own(2, "c")}, 8},
        {"indicator beyond the languages", {own(0, "a"), falls_back(10, "b"), own(2, "c")}, 9},
        {"falls back elsewhere than the base", {own(0, "a"), falls_back(2, "c"), own(2, "c")}, 1},
        {"falls back with another text", {own(0, "huis"), falls_back(0, "huys"), own(2, "x")}, 2},
        {"base marked", {{"a", 0x80 | 0x40}, own(1, "b"), own(2, "c")}, 4},
        {"marked record falls back", {{"a", 0x40}, {"a", 0x80 | 0x40}, own(2, "c")}, 3},
        {"marked record of its own", {own(0, "a"), {"b", 0x80 | 0x41}, own(2, "c")}, 0},
        {"empty among descriptions", {own(0, "a"), own(1, "  "), own(2, "c")}, 5},
        {"empty base of its own", {own(0, ""), own(1, ""), own(2, "")}, 6},
        {"undefined with a description", {und("a"), und("a"), und("a")}, 7},
        // Descriptions are compared as texts: blanks and an early end differ there.
        {"empty texts that differ as texts", {und(""), und("  "), und("")}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<unsigned char> v = value(c.records);
        EXPECT_EQ(mlv_check_languages(v.data(), L, 3, 0), c.result);
    }
    // One language: "und" with a description is wrong only in the strict check.
    const std::vector<unsigned char> single = value({und("text")});
    EXPECT_EQ(mlv_check_languages(single.data(), L, 1, 0), 7);
    EXPECT_EQ(mlv_check_languages(single.data(), L, 1, 1), 0);
    // Bad arguments.
    EXPECT_EQ(mlv_check_languages(nullptr, L, 3, 0), -1);
    EXPECT_EQ(mlv_check_languages(single.data(), -1, 1, 0), -1);
    EXPECT_EQ(mlv_check_languages(single.data(), L, 0, 0), -1);
}

TEST(MlvCheck, StatusTexts) {
    const char *texts[] = {
        "no error in mlv",
        "every language that falls back, falls back to the same language as the base language",
        "identical language indicators imply identical descriptions",
        "fallback to a language that needs to be checked",
        "base language never needs to be checked",
        "no mix of empty and non-empty descriptions within a record",
        "empty description implies language indicator \"und\"",
        "language indicator \"und\" implies an empty description",
        "the status byte of this mlv value contains an error",
        "the language indicator of this mlv value is not valid",
    };
    for (unsigned i = 0; i < 10; ++i) EXPECT_STREQ(mlv_status_text(i), texts[i]) << i;
    EXPECT_STREQ(mlv_status_text(10), "missing a case label for input argument MLVStatus");
    EXPECT_STREQ(mlv_status_text(static_cast<unsigned>(-1)),
                 "missing a case label for input argument MLVStatus");
}

// Merges in data language c over three languages; `out` starts as a copy of new (as the
// database client passes it).
std::vector<unsigned char> merge(const std::vector<unsigned char> &old_value,
                                 std::vector<unsigned char> new_value, int c) {
    EXPECT_EQ(mlv_resolve_fallbacks_languages(L, 3, old_value.data(), new_value.data(),
                                              new_value.data(), c),
              0);
    return new_value;
}

TEST(MlvMerge, AnUndefinedTranslationKeepsTheStoredOneMarked) {
    const auto old_value = value({own(0, "huis"), own(1, "house"), own(2, "maison")});
    const auto new_value = value({own(0, "huis"), own(1, "home"), und("x")});
    EXPECT_EQ(merge(old_value, new_value, 1),
              value({own(0, "huis"), own(1, "home"), {"maison", 0x80 | 0x42}}));
}

TEST(MlvMerge, AMarkedFallbackTakesTheMergedBaseRecord) {
    const auto old_value = value({own(0, "huis"), own(1, "house"), falls_back(0, "huis")});
    const auto new_value = value({own(0, "woning"), own(1, "home"), und("x")});
    EXPECT_EQ(merge(old_value, new_value, 1),
              value({own(0, "woning"), own(1, "home"), own(0, "woning")}));
}

TEST(MlvMerge, OtherCasesOfTheMerge) {
    // The language written in carries its own text even when sent as "und".
    EXPECT_EQ(merge(value({own(0, "a"), own(1, "b"), own(2, "c")}),
                    value({own(0, "a"), und("new"), own(2, "c")}), 1),
              value({own(0, "a"), own(1, "new"), own(2, "c")}));
    // Writing the base language: records left "und" keep theirs, marked.
    EXPECT_EQ(merge(value({own(0, "a"), own(1, "b"), own(2, "c")}),
                    value({own(0, "A"), und("b"), und("c")}), 0),
              value({own(0, "A"), {"b", 0xC1}, {"c", 0xC2}}));
    // An unsound base: the stored base stays as it was, unmarked, since its source is open too.
    EXPECT_EQ(merge(value({own(0, "a"), own(1, "b"), own(2, "c")}),
                    value({und("a"), own(1, "B"), own(2, "c")}), 1),
              value({own(0, "a"), own(1, "B"), own(2, "c")}));
    // Empty or defined records of the new value are taken as they are.
    EXPECT_EQ(merge(value({own(0, "a"), own(1, "b"), own(2, "c")}),
                    value({own(0, "a"), own(1, "b"), und("")}), 1),
              value({own(0, "a"), own(1, "b"), und("")}));
}

TEST(MlvMerge, AStoredIndicatorBeyondTheLanguagesIsUndefined) {
    // Stored record 2 names language 50 of 3: read as "und", it is marked and replaced by the
    // merged base record, never looked up.
    const auto old_value = value({own(0, "a"), own(1, "b"), {"zz", 0x40 + 50}});
    const auto merged = merge(old_value, value({own(0, "A"), own(1, "B"), und("x")}), 1);
    EXPECT_EQ(merged, value({own(0, "A"), own(1, "B"), own(0, "A")}));
}

TEST(MlvMerge, OutputAndArguments) {
    const auto old_value = value({own(0, "huis"), own(1, "house"), own(2, "maison")});
    const auto new_value = value({own(0, "huis"), own(1, "home"), und("x")});
    const auto want = value({own(0, "huis"), own(1, "home"), {"maison", 0xC2}});
    // Into a buffer of its own: neither input changes.
    std::vector<unsigned char> out(old_value.size(), 0xEE);
    auto old_copy = old_value, new_copy = new_value;
    EXPECT_EQ(
        mlv_resolve_fallbacks_languages(L, 3, old_copy.data(), new_copy.data(), out.data(), 1), 0);
    EXPECT_EQ(out, want);
    EXPECT_EQ(old_copy, old_value);
    EXPECT_EQ(new_copy, new_value);
    // Over the old value.
    EXPECT_EQ(
        mlv_resolve_fallbacks_languages(L, 3, old_copy.data(), new_copy.data(), old_copy.data(), 1),
        0);
    EXPECT_EQ(old_copy, want);
    // A language that is not one of the value's, or missing values: refused, out untouched.
    std::vector<unsigned char> untouched(old_value.size(), 0xEE);
    for (int c : {-1, 3, 63})
        EXPECT_EQ(mlv_resolve_fallbacks_languages(L, 3, old_value.data(), new_value.data(),
                                                  untouched.data(), c),
                  -1);
    EXPECT_EQ(mlv_resolve_fallbacks_languages(L, 3, nullptr, new_value.data(), untouched.data(), 1),
              -1);
    EXPECT_EQ(mlv_resolve_fallbacks_languages(-1, 3, old_value.data(), new_value.data(),
                                              untouched.data(), 1),
              -1);
    EXPECT_EQ(untouched, std::vector<unsigned char>(old_value.size(), 0xEE));
    // A larger value after a smaller one grows the work area.
    constexpr int kLong = 4000;
    std::vector<unsigned char> big_old(3 * (kLong + 1), 'o'), big_new(3 * (kLong + 1), 'n');
    for (int i = 0; i < 3; ++i) {
        big_old[i * (kLong + 1) + kLong] = static_cast<unsigned char>(0x40 + i);
        big_new[i * (kLong + 1) + kLong] = static_cast<unsigned char>(0x40 + i);
    }
    EXPECT_EQ(mlv_resolve_fallbacks_languages(kLong, 3, big_old.data(), big_new.data(),
                                              big_old.data(), 2),
              0);
    EXPECT_EQ(big_old, big_new);
}

TEST(MlvRecords, SoundnessIndicatorsAndUnd) {
    // Without a data-language table a value has one record.
    EXPECT_EQ(mlv_language_count(), 1);
    auto v = value({und("text")});
    EXPECT_EQ(mlv_record_is_sound(v.data(), L, 0), 0);
    EXPECT_EQ(mlv_record_is_sound(v.data(), L, 1), 1);  // not a record of the value
    EXPECT_EQ(mlv_set_indicator(v.data(), L, 0, 0), 63);
    EXPECT_EQ(v[L], 0x40);
    EXPECT_EQ(mlv_record_is_sound(v.data(), L, 0), 1);
    v[L] = 0x80 | 0x40 | 63;
    EXPECT_EQ(mlv_set_indicator(v.data(), L, 0, 5), 63);
    EXPECT_EQ(v[L], 0x45);  // the check bit is cleared
    EXPECT_EQ(mlv_set_indicator(v.data(), L, 0, 64), -1);
    EXPECT_EQ(mlv_set_indicator(v.data(), L, 1, 0), -1);
    EXPECT_EQ(mlv_set_indicator(nullptr, L, 0, 0), -1);
    EXPECT_EQ(v[L], 0x45);
    auto empty = value({und("   ")});
    EXPECT_EQ(mlv_record_is_sound(empty.data(), L, 0), 1);
    EXPECT_EQ(mlv_resolve_und(63, 2), 2);
    EXPECT_EQ(mlv_resolve_und(1, 2), 1);
}

TEST(MlvRecords, TheDataLanguagesGiveTheNumberOfRecords) {
    KhuRoot khu;
    khu.write("lib/data_langs", "nld:b\neng:a\nfra:a\ndeu:+\n");
    ChildResult r = run_in_child([] {
        al_load_data_languages();
        if (mlv_language_count() != 3) std::_Exit(1);
        const auto good = value({own(0, "huis"), falls_back(0, "huis"), own(2, "maison")});
        if (mlv_check_strict(L, good.data()) != 0) std::_Exit(2);
        const auto und_text = value({own(0, "a"), own(1, "b"), und("c")});
        if (mlv_check_strict(L, und_text.data()) != 1) std::_Exit(3);
        const auto single = value({und("text"), und("text"), und("text")});
        if (mlv_check_strict(L, single.data()) != 7 || mlv_check_lenient(L, single.data()) != 0)
            std::_Exit(4);
        auto stored = value({own(0, "huis"), own(1, "house"), own(2, "maison")});
        auto written = value({own(0, "huis"), own(1, "home"), und("x")});
        if (mlv_resolve_fallbacks_to_new(L, stored.data(), written.data(), 1) != 0) std::_Exit(5);
        if (written != value({own(0, "huis"), own(1, "home"), {"maison", 0xC2}})) std::_Exit(6);
        if (mlv_resolve_fallbacks_to_old(L, stored.data(), written.data(), 1) != 0) std::_Exit(7);
        if (stored != written) std::_Exit(8);
        if (mlv_set_indicator(stored.data(), L, 2, 0) != 2 || stored[3 * (L + 1) - 1] != 0x40)
            std::_Exit(9);
        if (mlv_record_is_sound(single.data(), L, 2) != 0) std::_Exit(10);
        if (mlv_resolve_fallbacks(L, stored.data(), written.data(), written.data(), 3) != -1)
            std::_Exit(11);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
