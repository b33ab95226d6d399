// Portable number fields and the conversions between IEEE, NSK and OS390 forms.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "platform/al_float_format.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_numbers.h"

using namespace zdbtest;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes float_bytes(double v) {
    Bytes b(4);
    float_in(v, b.data());
    return b;
}

Bytes double_bytes(double v) {
    Bytes b(8);
    double_in(v, b.data());
    return b;
}

// Converts a copy of the bytes through the table.
Bytes converted(Bytes b, int from, int to) {
    int rc = b.size() == 4 ? convert_float_format(b.data(), from, to)
                           : convert_double_format(b.data(), from, to);
    EXPECT_EQ(rc, 0);
    return b;
}

uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

}  // namespace

TEST(PortableNumbers, StoredBytes) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        Bytes single, dbl;
    } cases[] = {
        {1.0, {0x00, 0x00, 0x80, 0x3F}, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {-2.0, {0x00, 0x00, 0x00, 0xC0}, {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
        {0.1, {0xCD, 0xCC, 0xCC, 0x3D}, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}},
        {-0.0, {0, 0, 0, 0x80}, {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {1e300, {0, 0, 0x80, 0x7F}, {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E}},
        {-1e300, {0, 0, 0x80, 0xFF}, {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0xFE}},
        {inf, {0, 0, 0x80, 0x7F}, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}},
        // Just above FLT_MAX, less than half its last place above: rounds to FLT_MAX.
        {static_cast<double>(FLT_MAX) * (1 + 1e-9), {0xFF, 0xFF, 0x7F, 0x7F}, {}},
        {std::ldexp(1.0, 128) - std::ldexp(1.0, 103), {0, 0, 0x80, 0x7F}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(float_bytes(c.value), c.single) << c.value;
        if (!c.dbl.empty()) {
            EXPECT_EQ(double_bytes(c.value), c.dbl) << c.value;
        }
    }
    EXPECT_TRUE(std::isnan(float_out(float_bytes(NAN).data())));
}

TEST(PortableNumbers, ReadBackFromUnalignedBuffers) {
    const double values[] = {1.0,     -2.5,
                             0.1,     1e-310 /* denormal */,
                             -0.0,    1e300,
                             -1e-5,   DBL_MAX,
                             DBL_MIN, std::numeric_limits<double>::infinity()};
    unsigned char buffer[32];
    for (double v : values) {
        for (int offset = 1; offset < 8; ++offset) {
            double_in(v, buffer + offset);
            EXPECT_EQ(bits(double_out(buffer + offset)), bits(v)) << v << " at " << offset;
            float_in(v, buffer + offset + 8);
            EXPECT_EQ(bits(float_out(buffer + offset + 8)),
                      bits(static_cast<double>(float_out(float_bytes(v).data()))));
        }
        float f = static_cast<float>(v);
        if (std::isfinite(f)) {
            float_in(v, buffer + 3);
            EXPECT_EQ(float_out(buffer + 3), static_cast<double>(f)) << v;
        }
    }
}

TEST(FloatFormats, KnownBytes) {
    struct Case {
        Bytes ieee_le;  // source, IEEE little-endian
        int to;
        Bytes want;
    } cases[] = {
        {float_bytes(1.0), FLOAT_OS390, {0x41, 0x10, 0x00, 0x00}},
        {float_bytes(0.5), FLOAT_OS390, {0x40, 0x80, 0x00, 0x00}},
        {float_bytes(-1.0), FLOAT_OS390, {0xC1, 0x10, 0x00, 0x00}},
        {float_bytes(0.03125), FLOAT_OS390, {0x3F, 0x80, 0x00, 0x00}},
        {float_bytes(100.0), FLOAT_OS390, {0x42, 0x64, 0x00, 0x00}},
        {double_bytes(1.0), FLOAT_OS390, {0x41, 0x10, 0, 0, 0, 0, 0, 0}},
        {double_bytes(-0.0), FLOAT_OS390, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {float_bytes(1.0), FLOAT_NSK, {0x00, 0x00, 0x01, 0x00}},         // exponent 127 + 129
        {double_bytes(1.0), FLOAT_NSK, {0, 0, 0, 0, 0, 0, 0x01, 0x00}},  // exponent 256
        {double_bytes(-1.5), FLOAT_NSK, {0xC0, 0, 0, 0, 0, 0, 0x01, 0x00}},
        {float_bytes(1.0), FLOAT_IEEE_BE, {0x3F, 0x80, 0x00, 0x00}},
        {double_bytes(1.0), FLOAT_IEEE_BE, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {float_bytes(1.0), FLOAT_IEEE_LE, {0x00, 0x00, 0x80, 0x3F}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(converted(c.ieee_le, FLOAT_IEEE_LE, c.to), c.want) << "to " << c.to;
        EXPECT_EQ(converted(c.want, c.to, FLOAT_IEEE_LE), c.ieee_le) << "back from " << c.to;
    }
    // The largest OS390 double and its IEEE stand-in map onto each other, sign kept.
    Bytes ieee = {0xA7, 0x96, 0x11, 0xA7, 0xCC, 0x1B, 0xB6, 0xCF};
    Bytes os390 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(converted(ieee, FLOAT_IEEE_LE, FLOAT_OS390), os390);
    EXPECT_EQ(converted(os390, FLOAT_OS390, FLOAT_IEEE_LE), ieee);
}

TEST(FloatFormats, ZerosDenormalsAndBadCodes) {
    for (int from = 1; from <= 4; ++from)
        for (int to = 1; to <= 4; ++to) {
            EXPECT_EQ(converted(Bytes(4, 0), from, to), Bytes(4, 0)) << from << "->" << to;
            EXPECT_EQ(converted(Bytes(8, 0), from, to), Bytes(8, 0)) << from << "->" << to;
        }
    // A single denormal becomes four zero bytes; the bytes after it stay as they were.
    unsigned char buffer[8] = {0x01, 0x00, 0x00, 0x80, 0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(convert_float_format(buffer, FLOAT_IEEE_LE, FLOAT_OS390), 0);
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}));

    unsigned char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(convert_float_format(value, 0, 2), -1);
    EXPECT_EQ(convert_double_format(value, 2, 5), -1);
    EXPECT_EQ(convert_double_format(nullptr, 1, 2), -1);
    EXPECT_EQ(Bytes(value, value + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Every ordered pair of formats gives the value back: LE -> from -> to -> LE.
TEST(FloatFormats, EveryPairRoundTrips) {
    // Singles with few significant bits (NSK drops the last fraction bit, OS390 singles may shift
    // up to three bits out); doubles with full precision inside the NSK and OS390 ranges.
    const double singles[] = {1.0,   -2.5,     0.15625,         1024.0,
                              -0.75, 123456.0, 6.103515625e-05, -std::ldexp(1.5, -30)};
    const double doubles[] = {1.0, -2.5, 0.1, M_PI, -1e-70, 1e70, 123456789.123456789, -7e-3};
    for (int from = 1; from <= 4; ++from)
        for (int to = 1; to <= 4; ++to) {
            for (double v : singles) {
                Bytes start = float_bytes(v);
                Bytes b = converted(converted(converted(start, FLOAT_IEEE_LE, from), from, to), to,
                                    FLOAT_IEEE_LE);
                EXPECT_EQ(b, start) << "single " << v << ": " << from << "->" << to;
            }
            for (double v : doubles) {
                Bytes start = double_bytes(v);
                Bytes b = converted(converted(converted(start, FLOAT_IEEE_LE, from), from, to), to,
                                    FLOAT_IEEE_LE);
                EXPECT_EQ(b, start) << "double " << v << ": " << from << "->" << to;
            }
        }
}

TEST(FloatFormats, Os390LimitsAreLoggedAndSaturated) {
    ChildResult r = run_in_child([] {
        log_set_progname("zdb_test", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
        Bytes big = converted(double_bytes(1e300), FLOAT_IEEE_LE, FLOAT_OS390);
        Bytes inf = converted(float_bytes(-INFINITY), FLOAT_IEEE_LE, FLOAT_OS390);
        Bytes back = converted(Bytes{0x7F, 0xFF, 0xFF, 0xFF}, FLOAT_OS390, FLOAT_IEEE_LE);
        Bytes tiny = converted(Bytes{0x00, 0x10, 0x00, 0x00}, FLOAT_OS390, FLOAT_IEEE_LE);
        bool ok = big == Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF} &&
                  inf == Bytes{0xFF, 0xFF, 0xFF, 0xFF} && back == Bytes{0, 0, 0x80, 0x7F} &&
                  tiny == Bytes{0, 0, 0, 0};
        std::_Exit(ok ? 0 : 1);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("MAX Exponent overflow (314) in conversion of double from IEEE "
                         "0x9C7500883CE4377E to OS390"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("infinite in f_ieee_to_os390, generating SIGFPE"), std::string::npos);
    EXPECT_NE(r.err.find("NaN in f_ieee_to_os390, generating SIGFPE"), std::string::npos);
    EXPECT_NE(r.err.find("MAX Exponent overflow (378) in conversion of float from OS390 "
                         "0x7FFFFFFF to IEEE"),
              std::string::npos)
        << r.err;
}

TEST(FloatFormats, NskExponentOverflowRaisesSigfpe) {
    // The sanitizer runtime catches SIGFPE itself; the default action is what is tested.
    ChildResult r = run_in_child([] {
        log_set_progname("zdb_test", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
        signal(SIGFPE, SIG_DFL);
        Bytes v = double_bytes(1e300);
        convert_double_format(v.data(), FLOAT_IEEE_LE, FLOAT_NSK);
    });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGFPE);
    EXPECT_NE(r.err.find("Exponent overflow in conversion of double  format IEEE to NSK"),
              std::string::npos)
        << r.err;

    r = run_in_child([] {
        log_set_progname("zdb_test", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
        signal(SIGFPE, SIG_DFL);
        Bytes v = {0x00, 0x00, 0x01, 0xFF};  // NSK exponent 511: 382 after the bias
        convert_float_format(v.data(), FLOAT_NSK, FLOAT_IEEE_LE);
    });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGFPE);
    EXPECT_NE(r.err.find("Exponent overflow in conversion of float  format NSK to IEEE"),
              std::string::npos)
        << r.err;
}

TEST(HostName, EnvironmentThenSystem) {
    ChildResult r = run_in_child([] {
        setenv("KHU_HOSTNAME", "db-host-7", 1);
        std::string first = al_hostname();
        setenv("KHU_HOSTNAME", "", 1);
        std::string second = al_hostname();
        char system[256] = "";
        gethostname(system, sizeof system);
        std::_Exit(first == "db-host-7" && second == system && !second.empty() ? 0 : 1);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(HostName, ResourceComesBetweenEnvironmentAndSystem) {
    zdbtest::KhuRoot khu;
    khu.write("lib/defaults/all", "hostname: res-host\n");
    ChildResult r = run_in_child([] {
        unsetenv("KHU_HOSTNAME");
        log_set_progname("zdb_test", LOG_TO_STDERR, 0, 1);  // loads the default resources
        std::string from_resource = al_hostname();
        setenv("KHU_HOSTNAME", "db-host-7", 1);
        std::printf("%s|%s", from_resource.c_str(), al_hostname());
    });
    EXPECT_EQ(r.out, "res-host|db-host-7") << r.err;
}
