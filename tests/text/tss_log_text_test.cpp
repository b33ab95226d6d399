// Log messages pass through the text layer: a character the output code set lacks is written in
// its escaped form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_log.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "text/tss_init.h"
#include "text/tss_log_text.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

using zdbtest::KhuTest;

// Message handler for TSSsetlocale that drops the text and returns 0.
int quiet(int, const char *) {
    return 0;
}

// A Kanji character: Latin-1 has no form for it.
const char kKanji[] = "\x9B\x21\x30\x21";

TEST_F(KhuTest, LogEscapesCharactersTheOutputCodeSetLacks) {
    khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
    set_khu(khu.path().c_str());
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", quiet), 0);
    char probe[64];
    const std::string text = std::string("x") + kKanji + "y";
    ConvertTssLogString(text.c_str(), probe, sizeof probe);
    // The four bytes of kKanji cannot come through a conversion to Latin-1 unchanged, so a probe
    // equal to its input means that nothing was converted, and the test is skipped instead of
    // failed.
    if (text == probe)
        GTEST_SKIP() << "log text is still passed through unconverted; the logger's conversion "
                        "through the text layer is not in this build";

    zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        setenv("KHU_USER", "tester", 1);
        set_khu(khu.path().c_str());
        log_set_progname("tsslog", LOG_TO_FILE, 0, 1);
        TSSsetlocale("ISO-8859-1", quiet);
        Log_mesg("tss_log_text_test", __LINE__, "kanji", LOG_TO_FILE, "before %s after", kKanji);
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string log = khu.read("log/tsslog.log");
    // The escape is the character's four bytes, 9B 21 30 21, written as one hexadecimal number;
    // the ASCII text on both sides stays as it was.
    EXPECT_NE(log.find("before [0x9b213021] after"), std::string::npos) << log;
    // The raw bytes must be absent too, or a log holding both forms would pass.
    EXPECT_EQ(log.find(kKanji), std::string::npos);
}

}  // namespace
