// The parser's entry: the delete-stack discipline under a stand-in grammar (roots, failures,
// overflow), the parser state it installs, and the two literal routines.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "sql_tree_support.h"

using namespace sqltree;

namespace {

// Installs a grammar for one test and restores the real one afterwards.
class ParseEntry : public ::testing::Test {
  protected:
    void SetUp() override { LiveObjects() = 0; }
    void TearDown() override {
        SQLSetGrammarRoutine(nullptr);
        EXPECT_EQ(sqlParser.deleteStack, nullptr);
    }
    static SQLVTNode *Parse(int (*grammar)(), const char *text = "select x from t", int flags = 0) {
        SQLSetGrammarRoutine(grammar);
        return ParseSQLStatement(text, flags, &info());
    }
    static SQLParseInfo &info() {
        static SQLParseInfo parseInfo;
        return parseInfo;
    }
};

// What the grammar saw of the parser state.
SQLParserState g_seen;

int GrammarBuildingTwoLevels() {
    g_seen = sqlParser;
    // Two operands, an owner that takes them, as the actions do.
    SQLParsePush(new CountedObject());
    SQLParsePush(new CountedObject());
    TestNode *owner = new TestNode();
    owner->Adopt(SQLParsePop());
    owner->Adopt(SQLParsePop());
    SQLParsePush(owner);
    return 0;
}

TEST_F(ParseEntry, ReturnsTheRootAndInstallsTheParserState) {
    sqlParser.lineNumber = 7;
    sqlParser.readOffset = 4;
    sqlParser.queryNestingLevel = 3;
    SQLVTNode *root = Parse(GrammarBuildingTwoLevels, "select a\nfrom t", 0x15);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(LiveObjects(), 3);
    EXPECT_STREQ(g_seen.text, "select a\nfrom t");
    EXPECT_EQ(g_seen.textLength, 15);
    EXPECT_EQ(g_seen.readOffset, 0);
    EXPECT_EQ(g_seen.lineNumber, 1);
    EXPECT_EQ(g_seen.flags, 0x15);
    EXPECT_EQ(g_seen.parseInfo, &info());
    EXPECT_EQ(g_seen.queryNestingLevel, 1);
    EXPECT_NE(g_seen.deleteStack, nullptr);
    EXPECT_EQ(SQLParseAnsiMode(), 1);
    EXPECT_STREQ(SQLParseCompnrColumnName(), "company_nr");
    delete root;
    EXPECT_EQ(LiveObjects(), 0);

    sqlParser.flags = 0x04;
    EXPECT_STREQ(SQLParseCompnrColumnName(), "_compnr");
}

// Builds a part of a tree, leaves an unowned operand beside it and fails.
int GrammarFailingMidway() {
    SQLParsePush(new CountedObject());
    TestNode *owner = new TestNode();
    owner->Adopt(SQLParsePop());
    SQLParsePush(owner);
    SQLParsePush(nullptr);  // an absent optional part
    SQLParsePush(new CountedObject());
    throw SQLExSyntaxError("42I00", "Unexpected token 'x'", 2);
}

// An IN list of a few hundred values or a wide select list keeps many objects pending.
int GrammarPushingManyThenFailing() {
    for (int i = 0; i < 1500; ++i) SQLParsePush(i % 3 ? new CountedObject() : nullptr);
    EXPECT_EQ(LiveObjects(), 1000);
    throw SQLExSyntaxError("42I00", "Unexpected token 'x'", 2);
}

int GrammarPushingTooMuch() {
    for (int i = 0; i <= kSQLVTObjectStackMaxDepth; ++i) SQLParsePush(new CountedObject());
    return 0;
}

int GrammarLeavingNothing() {
    SQLParsePush(new CountedObject());
    delete SQLParsePop();
    return 0;
}

int GrammarLeavingANullRoot() {
    SQLParsePush(new CountedObject());
    SQLParsePush(nullptr);
    return 0;
}

TEST_F(ParseEntry, AFailedParseDeletesExactlyTheUnownedObjects) {
    try {
        Parse(GrammarFailingMidway);
        FAIL() << "no exception";
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.SqlState(), "42I00");
        EXPECT_EQ(e.Position(), 2);
    }
    // The owner deleted its operand, the stack the owner and the loose object; the sanitizer
    // build sees any double delete.
    EXPECT_EQ(LiveObjects(), 0);

    // The delete stack grows: the parse ends with the grammar's own error, and every pending
    // object is deleted.
    try {
        Parse(GrammarPushingManyThenFailing);
        FAIL() << "no exception";
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.MessageText().Text(), "Unexpected token 'x'");
    }
    EXPECT_EQ(LiveObjects(), 0);
    // Past the grammar's limit the statement fails as the grammar does when its stacks run out
    // (nothing scanned here: the end of the statement), never with a bare stack exception.
    try {
        Parse(GrammarPushingTooMuch);
        FAIL() << "no exception";
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.SqlState(), "42I46");
        EXPECT_STREQ(e.MessageText().Text(), "Unexpected end of statement");
    }
    EXPECT_EQ(LiveObjects(), 0);  // the object past the limit included

    EXPECT_THROW(Parse(GrammarLeavingNothing), StackExUnderflow);
    EXPECT_THROW(Parse(GrammarLeavingANullRoot), StackExUnderflow);
    EXPECT_EQ(LiveObjects(), 0);
}

TEST(ParseObjectStack, HoldsOneHundredEntriesAndRefusesMore) {
    pSQLVTObjectStack stack(kSQLVTObjectStackCapacity);
    EXPECT_THROW(stack.Top(), StackExUnderflow);
    EXPECT_THROW(stack.Pop(), StackExUnderflow);
    CountedObject object;
    for (int i = 0; i < 100; ++i) stack.Push(i % 2 ? &object : nullptr);
    EXPECT_EQ(stack.Count(), 100);
    EXPECT_THROW(stack.Push(&object), StackExOverflow);
    EXPECT_EQ(stack.Count(), 100);
    EXPECT_EQ(stack.Top(), &object);
    EXPECT_EQ(stack.Pop(), &object);
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Count(), 98);
}

TEST(ParseIntStack, TenEntriesReadFromTheTop) {
    SQLParseIntStack stack;
    stack.Clear();
    for (int i = 1; i <= 10; ++i) stack.Push(i);
    EXPECT_THROW(stack.Push(11), StackExOverflow);
    EXPECT_EQ(stack.Peek(0), 10);
    EXPECT_EQ(stack.Peek(9), 1);
    EXPECT_THROW(stack.Peek(10), StackExUnderflow);
    EXPECT_EQ(stack.Pop(), 10);
    EXPECT_EQ(stack.count, 9);
    stack.Clear();
    EXPECT_THROW(stack.Pop(), StackExUnderflow);
}

TEST(UnquoteLiteral, CopiesTheContentOfTheToken) {
    struct Case {
        std::string token, content;
    };
    const Case cases[] = {
        {"'it''s'", "it's"},
        {"\"a\"\"b\"", "a\"b"},
        {"''", ""},
        {"''''", "'"},
        {"'x\"y'", "x\"y"},  // the other quote is an ordinary character
        // A four-byte character whose last byte is the quote byte is copied whole.
        {"'\x9B\x41\x42\x27'", "\x9B\x41\x42\x27"},
        {"'a\x9B\x27\x27\x27z'", "a\x9B\x27\x27\x27z"},
        // A 0x9B near the end is cut at the closing quote; nothing beyond the token is read.
        {"'\x9B\x41'", "\x9B\x41"},
        {"'", ""},
    };
    for (const Case &c : cases) {
        char *copy = UnquoteLiteral(c.token.c_str());
        EXPECT_EQ(std::string(copy), c.content) << c.token;
        delete[] copy;
    }
}

TEST(IntervalLiteralValue, ReadsDigitsBetweenQuotes) {
    sqlParser.lineNumber = 4;
    EXPECT_EQ(IntervalLiteralValue("'5'"), 5);
    EXPECT_EQ(IntervalLiteralValue("'2147483647'"), 2147483647);
    EXPECT_EQ(IntervalLiteralValue("\"12\""), 12);

    struct Case {
        const char *token, *message;
    };
    const Case refused[] = {
        {"'2147483648'", "The value of the interval literal ''2147483648'' is out of range"},
        {"'99999999999999999999'",
         "The value of the interval literal ''99999999999999999999'' is out of range"},
        {"'-5'", "Invalid interval string '-5'"},
        {"' 5'", "Invalid interval string ' 5'"},
        {"'5 '", "Invalid interval string '5 '"},
        {"''", "Invalid interval string ''"},
        {"'5\"x", "Invalid interval string '5\"x"},
    };
    for (const Case &c : refused) {
        try {
            IntervalLiteralValue(c.token);
            ADD_FAILURE() << c.token;
        } catch (const SQLExSyntaxError &e) {
            EXPECT_STREQ(e.SqlState(), "42I92") << c.token;
            EXPECT_STREQ(e.MessageText().Text(), c.message);
            EXPECT_EQ(e.NativeError(), 302);
            EXPECT_EQ(e.Position(), 4);
        }
    }
}

// A statement text of 2^31 bytes ('x' ... and a NUL after them) that takes 1 MiB of memory: one
// 1 MiB memory file mapped 2048 times back to back, then a page of zeros.
class HugeText {
  public:
    static constexpr size_t kChunk = size_t(1) << 20;
    static constexpr size_t kChunks = 2048;

    HugeText() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = kChunk * kChunks + page_;
        void *area =
            mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED) return;
        base_ = static_cast<char *>(area);
        const int fd = memfd_create("huge-text", MFD_CLOEXEC);
        if (fd < 0) return;
        const std::string chunk(kChunk, 'x');
        bool ok = write(fd, chunk.data(), kChunk) == static_cast<ssize_t>(kChunk);
        for (size_t i = 0; ok && i < kChunks; ++i)
            ok = mmap(base_ + i * kChunk, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) !=
                 MAP_FAILED;
        ok = ok && mmap(base_ + kChunks * kChunk, page_, PROT_READ,
                        MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0) != MAP_FAILED;
        close(fd);
        ready_ = ok;
    }
    ~HugeText() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    HugeText(const HugeText &) = delete;
    HugeText &operator=(const HugeText &) = delete;

    bool Ready() const { return ready_; }
    const char *Text() const { return base_; }

  private:
    char *base_ = nullptr;
    size_t size_ = 0;
    size_t page_ = 0;
    bool ready_ = false;
};

// The scanner counts in 32 bits: a text longer than INT32_MAX bytes is refused at the entry (and
// by Prepare before it copies the text), not read from 2 GiB before its start.
TEST_F(ParseEntry, ATextOverTwoGigabytesIsRefused) {
    HugeText huge;
    ASSERT_TRUE(huge.Ready());
    ASSERT_EQ(huge.Text()[size_t(INT32_MAX)], 'x');
    ASSERT_EQ(huge.Text()[size_t(INT32_MAX) + 1], '\0');
    bool grammarRan = false;
    static bool *ran;
    ran = &grammarRan;
    try {
        Parse(
            [] {
                *ran = true;
                return 0;
            },
            huge.Text());
        ADD_FAILURE() << "no exception";
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.SqlState(), "54000");
        EXPECT_EQ(e.NativeError(), 302);
        EXPECT_STREQ(e.MessageText().Text(), "Statement text longer than 2147483647 bytes");
    }
    EXPECT_FALSE(grammarRan);

    SQLStatement statement;
    EXPECT_EQ(statement.Prepare(huge.Text(), 0, 0x204), -1);
    char state[6] = "";
    int native = 0;
    char message[pSQLDiagRecList::kMessageBufferSize];
    ASSERT_EQ(statement.GetDiagRec(state, &native, message, nullptr, nullptr), 0);
    EXPECT_STREQ(state, "54000");
    EXPECT_EQ(native, 302);
    EXPECT_STREQ(message, "Statement text longer than 2147483647 bytes");
    EXPECT_EQ(statement.State(), SQL_STMT_NEW);

    // Exactly INT32_MAX bytes pass the check (the grammar stand-in reads nothing).
    const char *limit = huge.Text() + 1;
    EXPECT_NO_THROW(SQLCheckStatementTextLength(limit));
}

}  // namespace
