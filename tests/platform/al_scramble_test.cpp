// The string scrambler: limits of the plain form, round trips, seeds and the pair form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "platform/al_init.h"
#include "platform/al_scramble.h"
#include "zdb_scramble.h"

namespace {

// Turns a negative result into a text, so a failed decode shows up in an ordinary string
// comparison.
std::string unscramble(const char *scrambled) {
    char out[64];
    return al_unscramble(scrambled, out, sizeof out) < 0 ? "<error>" : out;
}

TEST(Scramble, PlainFormLimits) {
    const std::string p31(31, 'p');
    // 31 characters are available after escaping. An escape is "><", the signed character code and
    // "}": a blank takes five, so 26 + 5 = 31 fits and 27 + 5 = 32 does not. The byte 0xe9 is
    // written as -23 and takes six, so 25 + 6 = 31 is its limit.
    struct Case {
        std::string text;
        int rc;
    } cases[] = {
        {"", 0},
        {p31, 0},                         // 31 printable characters
        {p31 + "p", -1},                  // 32
        {std::string(26, 'p') + " ", 0},  // a blank takes five: "><32}"
        {std::string(27, 'p') + " ", -1},
        {std::string(26, 'p') + "\\", 0},  // a trailing backslash is escaped too
        {std::string(27, 'p') + "\\", -1},
        {std::string(29, 'p') + "\\p", 0},   // one inside the text is not
        {std::string(25, 'p') + "\xe9", 0},  // "><-23}"
        {std::string(26, 'p') + "\xe9", -1},
        {std::string(25, 'p') + "\x7f", 0},  // "><127}"
        {std::string(29, 'p') + "><", 0},    // a "><" of the text stays as it is
        {std::string(27, 'p') + "><}y", 0},
        {std::string(30, 'p') + "><", -1},
    };
    for (const auto &c : cases) {
        char out[AL_SCRAMBLE_LENGTH + 1];
        // With the buffer filled, the length found below depends on the terminator the scrambler
        // writes, and a refused text must actively empty it.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(al_scramble_with_seed(c.text.c_str(), 7, out), c.rc) << c.text;
        if (c.rc == 0) {
            // Even the empty text gives the full length, because the plain form is padded before
            // it is scrambled.
            EXPECT_EQ(std::strlen(out), static_cast<size_t>(AL_SCRAMBLE_LENGTH)) << c.text;
        } else {
            EXPECT_STREQ(out, "") << c.text;
        }
    }
    char out[AL_SCRAMBLE_LENGTH + 1];
    EXPECT_EQ(vorn_encrypt((p31 + "p").c_str(), out), -1);
    EXPECT_EQ(vorn_encrypt(p31.c_str(), out), 0);
    EXPECT_EQ(vorn_encrypt(nullptr, out), -1);
}

TEST(Scramble, RoundTripsAtEverySeed) {
    // Besides plain words these are texts that resemble escapes without being one, such as "><-}"
    // with no digit and "><1" with no brace, and trailing backslashes, which must not be taken for
    // padding.
    const std::string texts[] = {
        "",
        "secret",
        "two words",
        "back\\slash\\",
        "\\\\\\",
        "tab\there",
        "\xe9t\xe9\xff\x80",
        "a>b<c>}<>",
        "x><}y",
        "><-}",
        "><1",
        "><\x01",
        "><12x}",
        ">\x01<65}",
        std::string(31, '~'),
    };
    // These are all the seeds vorn_scramble_seed can give, the largest being 9 + 9 * 9 = 90.
    for (int seed = 0; seed <= 90; ++seed) {
        for (const auto &t : texts) {
            char out[AL_SCRAMBLE_LENGTH + 1];
            ASSERT_EQ(al_scramble_with_seed(t.c_str(), seed, out), 0) << t;
            // The seed travels in the first character, which is how the decoder knows where to
            // start its random sequence.
            EXPECT_EQ(out[0], seed + 33);
            for (int i = 0; i < AL_SCRAMBLE_LENGTH; ++i) {
                ASSERT_GE(out[i], 33) << t;
                ASSERT_LE(out[i], 126) << t;
            }
            EXPECT_EQ(unscramble(out), t) << "seed " << seed;
            char back[AL_SCRAMBLE_LENGTH + 1];
            ASSERT_EQ(vorn_decrypt(out, back), 0);
            EXPECT_EQ(std::string(back), t);
        }
    }
}

// The plain form inside a scrambled text: every character after the seed shifted back.
std::string plain_form(const char *scrambled) {
    // Starting from the same seed repeats the scrambler's sequence; each character then uses up
    // one draw, in order.
    al_srandom(static_cast<uint32_t>(scrambled[0] - 33));
    std::string plain;
    for (const char *p = scrambled + 1; *p != 0; ++p) {
        // A remainder of 87 means a shift of 5. '!' is 33, so it goes to 28, below the printable
        // range, and adding 94 wraps it round to 122, 'z'.
        const int c = *p - (92 - al_random() % 93);
        plain += static_cast<char>(c >= 33 ? c : c + 94);
    }
    return plain;
}

TEST(Scramble, PlainFormEscapesOnlyControlsHighBytesAndATrailingBackslash) {
    struct Case {
        std::string text, plain;
    } cases[] = {
        {"x><}y", "x><}y"},   {"a><b", "a><b"},      {"><", "><"},
        {"a b", "a><32}b"},   {"\\a\\", "\\a><92}"}, {"\xe9\x7f", "><-23}><127}"},
        {"><\x01", "><><1}"},
    };
    for (const auto &c : cases) {
        char out[AL_SCRAMBLE_LENGTH + 1];
        ASSERT_EQ(al_scramble_with_seed(c.text.c_str(), 41, out), 0) << c.text;
        std::string expected = c.plain;
        // The padding consists of backslashes. That is why one at the end of the text is escaped
        // as "><92}", while the one at the start of "\a\" can stay.
        expected.resize(AL_SCRAMBLE_PLAIN_MAX, '\\');
        EXPECT_EQ(plain_form(out), expected) << c.text;
    }
}

TEST(Scramble, ATextHoldingAnEscapeComesBackWithItDecoded) {
    // The plain form cannot tell "><65}" of the text from the escape of "A": the peers' decoders
    // read it as "A", and so do we.
    char out[AL_SCRAMBLE_LENGTH + 1];
    ASSERT_EQ(al_scramble_with_seed("a><65}b", 12, out), 0);
    // All seven characters are stored unchanged, although decoding gives back only three.
    EXPECT_EQ(plain_form(out).substr(0, 7), "a><65}b");
    EXPECT_EQ(unscramble(out), "aAb");
}

TEST(Scramble, SeedDecidesTheOutput) {
    char a[AL_SCRAMBLE_LENGTH + 1], b[AL_SCRAMBLE_LENGTH + 1], c[AL_SCRAMBLE_LENGTH + 1];
    al_scramble_with_seed("same", 5, a);
    al_scramble_with_seed("same", 5, b);
    al_scramble_with_seed("same", 14, c);
    EXPECT_STREQ(a, b);
    EXPECT_NE(a[0], c[0]);
    EXPECT_STRNE(a, c);
    // The first character is seed + 33, so -1 would give 32 and 94 would give 127, both outside
    // the range 33 to 126.
    EXPECT_EQ(al_scramble_with_seed("x", -1, a), -1);
    EXPECT_EQ(al_scramble_with_seed("x", 94, a), -1);

    // vorn_encrypt takes the seed of this second and process: (seconds mod 10) + (pid mod 10) * 9.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t before = std::time(nullptr);
        const int seed = vorn_scramble_seed();
        char out[AL_SCRAMBLE_LENGTH + 1], again[AL_SCRAMBLE_LENGTH + 1];
        ASSERT_EQ(vorn_encrypt("now", out), 0);
        ASSERT_EQ(vorn_encrypt("now", again), 0);
        if (std::time(nullptr) != before) continue;  // the second turned: try again
        // With seconds ending in 7 and a process id ending in 4 the seed is 7 + 4 * 9 = 43, and
        // the output starts with 76, 'L'.
        EXPECT_EQ(seed, static_cast<int>(before % 10 + std::labs(getpid()) % 10 * 9));
        EXPECT_EQ(out[0], seed + 33);
        EXPECT_STREQ(out, again);
        EXPECT_EQ(unscramble(out), "now");
        break;
    }
}

TEST(Scramble, ForeignTextNeverOverruns) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 rng(1);
    for (int i = 0; i < 2000; ++i) {
        std::string text(1 + rng() % 60, ' ');
        for (auto &ch : text) ch = static_cast<char>(33 + rng() % 94);
        char out[AL_SCRAMBLE_LENGTH + 1];
        const int n = al_unscramble(text.c_str(), out, sizeof out);
        EXPECT_TRUE(n == -1 || (n >= 0 && static_cast<size_t>(n) == std::strlen(out)));
        // A text no longer than a scrambled one must decode to something, however meaningless;
        // only a longer one may be refused.
        if (text.size() <= AL_SCRAMBLE_LENGTH) {
            EXPECT_GE(n, 0);
        }
    }
    // Four bytes hold three characters and the terminator. The decoded text needs more, and the
    // result is an error with an empty string, not a shortened text.
    char out[4];
    EXPECT_EQ(al_unscramble("!abcdef", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
}

TEST(Scramble, PairBindsTheNewSecretToTheOld) {
    char old_form[AL_SCRAMBLE_LENGTH + 1];
    ASSERT_EQ(al_scramble_with_seed("old password", 30, old_form), 0);
    char pair[AL_SCRAMBLE_PAIR_LENGTH + 1];
    ASSERT_EQ(vorn_encrypt_pair(nullptr, "new one", old_form, pair), 0);
    ASSERT_EQ(std::strlen(pair), static_cast<size_t>(AL_SCRAMBLE_PAIR_LENGTH));
    // The pair is two scrambled texts of equal length end to end, with the new secret in the
    // second half.
    const std::string second(pair + AL_SCRAMBLE_LENGTH);
    EXPECT_EQ(unscramble(second.c_str()), "new one");
    const std::string first(pair, AL_SCRAMBLE_LENGTH);
    // The first half is the old text scrambled anew with the first four characters of the second
    // half appended, so a half taken from another pair would normally not match.
    EXPECT_EQ(unscramble(first.c_str()), "old password" + second.substr(0, 4));

    // The old text and four characters must fit into 31 together.
    char long_form[AL_SCRAMBLE_LENGTH + 1];
    // 28 + 4 = 32 is one more than fits.
    ASSERT_EQ(al_scramble_with_seed(std::string(28, 'o').c_str(), 3, long_form), 0);
    EXPECT_EQ(vorn_encrypt_pair(nullptr, "new", long_form, pair), -1);
    EXPECT_STREQ(pair, "");
    EXPECT_EQ(vorn_encrypt_pair(nullptr, std::string(40, 'n').c_str(), old_form, pair), -1);
    EXPECT_EQ(vorn_encrypt_pair(nullptr, nullptr, old_form, pair), -1);
}

}  // namespace
