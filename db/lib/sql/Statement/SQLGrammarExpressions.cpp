// Builders for the value-expression rules of the SQL grammar: literals read from their token
// texts, casts, element access, the date functions and domain constants.
#include "db/lib/sql/Statement/SQLGrammarExpressions.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "db/lib/sql/Statement/SQLParseAid.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTSC/SQLVTSCCast.h"
#include "db/lib/sql/VTSC/SQLVTSCDateConst.h"
#include "db/lib/sql/VTSC/SQLVTSCFunction.h"
#include "db/lib/sql/VTSC/SQLVTSCIndexing.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRawConst.h"
#include "db/lib/sql/VTSC/SQLVTSCRealConst.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/VTSC/SQLVTSCSubstr.h"
#include "db/lib/sql/VTSC/SQLVTSCTimestampConst.h"
#include "db/lib/sql/VTSC/SQLVTSCTrim.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExprList.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_domain.h"
#include "platform/al_tz.h"
#include "zdb_date.h"

namespace {

// Sets the line of a new object and hands it back.
template <typename T>
T *AtLine(T *object, int line) {
    // The line arrives as a plain number, so callers can read it from an operand before that
    // operand is handed to the new node.
    object->lineNumber = line;
    return object;
}

// The memory of one new T, had before the objects a T would own are handed over: when it cannot
// be had, they are still the caller's to delete. Make constructs the T in it (a constructor that
// fails gives the memory back).
template <typename T>
class Slot {
  public:
    // Throws std::bad_alloc when memory runs out, so callers declare the slot after their guards
    // and call release() only within the Make call.
    Slot() : memory_(::operator new(sizeof(T))) {}
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;
    // Has something to free only while Make has not succeeded; afterwards memory_ is null and this
    // does nothing.
    ~Slot() { ::operator delete(memory_); }

    // Good for one successful call per slot, since memory_ is null afterwards.
    template <typename... Args>
    T *Make(Args &&...args) {
        // When the constructor throws, the next line is skipped, so memory_ stays set and the
        // destructor frees it. Pointers the caller released into the arguments are by then out of
        // its guards' reach.
        T *made = new (memory_) T(std::forward<Args>(args)...);
        memory_ = nullptr;
        return made;
    }

  private:
    void *memory_;
};

// Value of one hexadecimal digit, 0 to 15, or -1 for another character: 'b' gives 1 + 10 = 11.
// DecodeEscapes relies on the -1 to tell a byte escape from an ordinary escaped x.
int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the escapes of a C literal's content in place; answers the decoded length.
size_t DecodeEscapes(char *text) {
    // Decoding in place works because an escape takes at least two characters and yields one, so
    // out never passes i. The answered length counts decoded NUL bytes too, where strlen on the
    // result would stop at the first.
    const size_t length = std::strlen(text);
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 >= length) {
            text[out++] = text[i];
            continue;
        }
        ++i;  // the backslash is dropped
        // \x and two hexadecimal digits is one byte.
        if (text[i] == 'x' && i + 2 < length) {
            const int high = HexDigit(static_cast<unsigned char>(text[i + 1]));
            const int low = HexDigit(static_cast<unsigned char>(text[i + 2]));
            if (high >= 0 && low >= 0) {
                // For \x41, high is 4 and low is 1, so 4 * 16 + 1 = 65 is stored; i then stands on
                // the last digit and the loop steps past it.
                text[out++] = static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        // Also reached by an x without two hexadecimal digits: \x4 at the end becomes x4, the 4
        // being copied in the next round.
        text[out++] = text[i];
    }
    text[out] = 0;
    return out;
}

// Reads decimal digits at *p, saturating at 100000 (beyond every year, month, day or time field
// that a date or a time may hold); answers -1 when there is no digit.
int ReadNumber(const char *&p) {
    // The -1 also rejects signs and blanks, so a field is digits only; leading zeros are optional.
    if (*p < '0' || *p > '9') return -1;
    int value = 0;
    // Digits beyond the cap are still consumed, so p ends after the whole number: 1234567 gives
    // 123456. The value stays below 1000000 and cannot overflow.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < 100000) value = value * 10 + (*p - '0');
    return value;
}

// Reads "<year>-<month>-<day>" at p (just after the opening quote). Answers 0 when the form is
// wrong, else 1 with p after the day.
int ReadDate(const char *&p, int *year, int *month, int *day) {
    // After a 0, p must not be read again, as *p++ may have stepped over the terminating NUL, and
    // the fields not reached are left unset. Only the form is checked here; whether the day exists
    // is for date_to_num.
    if ((*year = ReadNumber(p)) < 0) return 0;
    if (*p++ != '-' || (*month = ReadNumber(p)) < 0) return 0;
    if (*p++ != '-' || (*day = ReadNumber(p)) < 0) return 0;
    return 1;
}

// 1 when p is the closing quote, the token's last character.
int AtClosingQuote(const char *p) {
    // p[1] is read only once *p is known to be a quote, so the check stays within the text.
    return (*p == '\'' || *p == '"') && p[1] == 0;
}

// Shared by the integer and real literals so that both report alike. The token is quoted as
// written, without a minus sign, which callers carry separately in negate.
[[noreturn]] void OutOfRange(const char *token, int line) {
    throw SQLExSyntaxError(
        "42I05", String("The value of the numeric literal '") + token + "' is out of range", line);
}

}  // namespace

// The prefix letter of a C literal is skipped so that UnquoteLiteral starts at the opening quote.
char *SQLGrammarLiteralText(const char *token, int isC) {
    char *text = UnquoteLiteral(isC ? token + 1 : token);
    if (isC) DecodeEscapes(text);
    return text;
}

// Works on its own decoded copy, which is freed on return; the token is left as it was.
void SQLGrammarCheckStringLiteral(const char *token, int isC, int line) {
    // A literal is never longer than its token; most are far shorter than the limit.
    if (std::strlen(token) <= static_cast<size_t>(SQLTokenString::kMaxMemoryLength)) return;
    // Only a token over the limit gets here. It may still pass, since quotes and escapes take room
    // that the value does not: each \x41 is four characters for one byte.
    std::unique_ptr<char[]> text(UnquoteLiteral(isC ? token + 1 : token));
    // The decoded length is used for a C literal so that bytes after a decoded NUL count towards
    // the limit as well.
    const size_t length = isC ? DecodeEscapes(text.get()) : std::strlen(text.get());
    if (length > static_cast<size_t>(SQLTokenString::kMaxMemoryLength))
        throw SQLExSyntaxError("22001", "String data, right truncation", line);
}

// Applies no length limit itself; that is the job of SQLGrammarCheckStringLiteral.
SQLVTSCValueExpr *SQLGrammarStringLiteral(const char *token, int isC, int line) {
    std::unique_ptr<char[]> text(SQLGrammarLiteralText(token, isC));
    // A decoded NUL byte ends a C literal: the constant copies up to it.
    return AtLine(new SQLVTSCStringConst(static_cast<int>(std::strlen(text.get())), text.get()),
                  line);
}

// X'ABC' has 6 characters, so digits is 6 - 3 = 3 and bytes is (3 + 1) / 2 = 2.
SQLVTSCValueExpr *SQLGrammarRawLiteral(const char *token, int line) {
    const size_t length = std::strlen(token);
    const int digits = static_cast<int>(length) - 3;
    const int bytes = (digits + 1) / 2;
    // At least one byte is requested because the count may be zero or negative here; the check for
    // that follows.
    std::unique_ptr<unsigned char[]> raw(new unsigned char[bytes > 0 ? bytes : 1]);
    // The order matters: digits <= 0 rules out tokens too short to index, and then the two quotes
    // must be the same character before the digits between them are converted.
    if (digits <= 0 || token[1] != token[length - 1] ||
        !SQLUtil::HexToRaw(token + 2, digits, raw.get()))
        throw SQLExSyntaxError("42I00", String("Invalid raw literal ") + token, line);
    return AtLine(new SQLVTSCRawConst(bytes, raw.get()), line);
}

// Returns 0 to 2147483647. The token holds no sign, so callers negate the result themselves.
int32_t SQLGrammarIntegerValue(const char *token, int line) {
    int64_t value = 0;
    const char *p = token;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Checked after every digit, so the 64-bit value never grows beyond one digit past the
        // limit, however long the token: 2147483648 is refused at its last digit.
        if (value > INT32_MAX) OutOfRange(token, line);
    }
    // An empty token or a character other than a digit gets the same error as a number that is too
    // large.
    if (p == token || *p != 0) OutOfRange(token, line);
    return static_cast<int32_t>(value);
}

SQLVTSCValueExpr *SQLGrammarIntegerLiteral(const char *token, int negate, int line) {
    const int32_t value = SQLGrammarIntegerValue(token, line);
    // Negation cannot overflow, as the value is at most 2147483647; the lowest constant made here
    // is therefore -2147483647.
    return AtLine(new SQLVTSCIntegerConst(negate ? -value : value), line);
}

SQLVTSCValueExpr *SQLGrammarRealLiteral(const char *token, int negate, int line) {
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this token's.
    errno = 0;
    char *end = nullptr;
    double value = std::strtod(token, &end);
    // end == token means that no number was found at all.
    if (errno == ERANGE || end == token) OutOfRange(token, line);
    return AtLine(new SQLVTSCRealConst(negate ? -value : value), line);
}

SQLVTSCValueExpr *SQLGrammarDateLiteral(const char *token, int line) {
    // Skips the opening quote, which ReadDate expects to be behind p.
    const char *p = token + 1;
    int year, month, day;
    if (!ReadDate(p, &year, &month, &day) || !AtClosingQuote(p))
        throw SQLExSyntaxError("42I84", String("Invalid date string ") + token, line);
    // A negative answer marks a day that does not exist, such as 2023-2-30; the form was right, so
    // it has its own SQLSTATE.
    const int d = date_to_num(year, month, day);
    if (d < 0)
        throw SQLExSyntaxError(
            "42I24", String("Date string ") + token + " does not represent a valid date", line);
    return AtLine(new SQLVTSCDateConst(d), line);
}

SQLVTSCValueExpr *SQLGrammarTimestampLiteral(const char *token, int utc, int line) {
    const char *p = token + 1;
    int year, month, day, hour = -1, minute = -1, second = -1;
    // Each step runs only if the one before it succeeded, so p is never read after a mismatch.
    // Exactly one blank must separate date and time.
    int ok = ReadDate(p, &year, &month, &day) && *p++ == ' ';
    if (ok) ok = (hour = ReadNumber(p)) >= 0 && *p++ == ':';
    if (ok) ok = (minute = ReadNumber(p)) >= 0 && *p++ == ':';
    if (ok) ok = (second = ReadNumber(p)) >= 0 && AtClosingQuote(p);
    if (!ok) throw SQLExSyntaxError("42I78", String("Invalid timestamp string ") + token, line);
    const String invalid =
        String("Timestamp string ") + token + " does not represent a valid timestamp";
    // The fields are checked before the conversion because mktime-style functions normalise:
    // without this, 24:00:00 could pass as midnight of the next day.
    if (hour >= 24 || minute >= 60 || second >= 60 || date_to_num(year, month, day) < 0)
        throw SQLExSyntaxError("42I77", invalid, line);
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, so 2024-3-5 becomes tm_year 124, tm_mon
    // 2, tm_mday 5.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    // Read in 64 bits, so that a time after 2038 is a time like any other.
    int64_t seconds = 0;
    if ((utc ? tz_timegm64(&tm, &seconds) : tz_mktime64(&tm, &seconds)) != 0)
        throw SQLExSyntaxError("42I77", invalid, line);
    // Tested on the converted value, so the limit depends on the zone: local 1970-1-1 0:0:0 in a
    // zone two hours ahead of UTC gives -7200 and is refused.
    if (seconds < 0)
        throw SQLExSyntaxError("22501",
                               String("Timestamp ") + token +
                                   " is out of range. Its UTC value should be at least "
                                   "1970-1-1 0:0:0",
                               line);
    return AtLine(SQLVTSCTimestampConst::FromSeconds(seconds), line);
}

SQLVTSCValueExpr *SQLGrammarIntervalLiteral(const char *token, int negate, int seconds, int line) {
    const int32_t value = IntervalLiteralValue(token);
    const int32_t v = negate ? -value : value;
    // The two classes differ, so one branch is cast to their common base to give the conditional a
    // single type.
    SQLVTSCIntegerConst *constant =
        seconds ? static_cast<SQLVTSCIntegerConst *>(new SQLVTSCIntervalSecondsConst(v))
                : new SQLVTSCIntervalDaysConst(v);
    return AtLine(constant, line);
}

SQLVTSCValueExpr *SQLGrammarDateToNum(const char *year, const char *month, const char *day,
                                      int line) {
    // Each part may go up to the 32-bit limit, and a part beyond it is reported as 42I05 before
    // the date is looked at.
    const int32_t y = SQLGrammarIntegerValue(year, line);
    const int32_t m = SQLGrammarIntegerValue(month, line);
    const int32_t d = SQLGrammarIntegerValue(day, line);
    const int number = date_to_num(y, m, d);
    if (number < 0) {
        // Room enough for three numbers of ten digits: the longest text is 77 characters.
        char text[96];
        std::snprintf(text, sizeof text, "DATE.TO.NUM(%d,%d,%d) does not represent a valid date", y,
                      m, d);
        throw SQLExSyntaxError("42I24", text, line);
    }
    return AtLine(new SQLVTSCDateConst(number), line);
}

// The value is not read here: the expression only refers to the parameter held by the parse info.
SQLVTSCValueExpr *SQLGrammarCurrentDateTime(SQLParseInfo *info, int timestamp, int line) {
    SQLParameter *parameter =
        timestamp ? info->GetCurrentTimestampValueStore() : info->GetCurrentDateValueStore();
    // The guard keeps the reference until the cast's memory is had; if Slot throws, the reference
    // is deleted with it.
    std::unique_ptr<SQLVTSCValueExpr> ref(AtLine(new SQLVTSCParameterRef(parameter), line));
    Slot<SQLVTSCCast> slot;
    return AtLine(slot.Make(ref.release(), timestamp ? ZSQL_TIMESTAMP : ZSQL_DATE), line);
}

SQLVTSCValueExpr *SQLGrammarParameterRef(SQLParseInfo *info, const char *token, int named,
                                         int line) {
    // Stays null for an unnamed marker, which asks GetNamedParameter for a new parameter.
    char *name = nullptr;
    if (named) {
        // A named marker's parameter is named by the text after its colon, lower-cased.
        const char *text = token[0] == ':' ? token + 1 : token;
        const size_t length = std::strlen(text);
        name = new char[length + 1];
        // Runs through i == length so that the terminating NUL is copied too. Only ASCII letters
        // are folded, independent of the locale.
        for (size_t i = 0; i <= length; ++i) {
            const char c = text[i];
            name[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    // The parameter first: it owns the name from then on, whatever the reference's fate.
    SQLParameter *parameter = info->GetNamedParameter(name);
    return AtLine(new SQLVTSCParameterRef(parameter), line);
}

SQLVTSCValueExpr *SQLGrammarDataLanguage(SQLParseInfo *info) {
    auto *ref = AtLine(new SQLVTSCParameterRef(info->GetDataLanguageParameter()), 0);
    // Set last, so a failure in making the reference leaves the statement unmarked.
    info->dataLanguageUsed = 1;
    return ref;
}

SQLVTSCValueExpr *SQLGrammarEnumConstant(const char *name, int line) {
    const size_t length = std::strlen(name);
    // The lookup needs a lower-case name, and the error text quotes this same copy.
    std::unique_ptr<char[]> lower(new char[length + 1]);
    for (size_t i = 0; i <= length; ++i) {
        const char c = name[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    uint32_t value = 0;
    if (find_enum_constant(lower.get(), &value) == nullptr)
        throw SQLExSyntaxError("42I28", String("Unknown enum value '") + lower.get() + "'", line);
    return AtLine(new SQLVTSCIntegerConst(static_cast<int32_t>(value)), line);
}

int SQLGrammarCastLength(const char *token, int line) {
    const int32_t length = SQLGrammarIntegerValue(token, line);
    // Zero is refused because SQLGrammarCast reads length 0 as a target without a length.
    if (length == 0)
        throw SQLExSyntaxError("42I00", "Illegal target string length 0 in CAST specification",
                               line);
    return length;
}

SQLVTSCValueExpr *SQLGrammarCast(SQLVTSCValueExpr *operand, SQLGrammarCastTarget target) {
    // Guarded before the check below, so that a refused cast still deletes its operand.
    std::unique_ptr<SQLVTSCValueExpr> guard(operand);
    const int line = operand->lineNumber;
    // Length 0 stands for no length given; a string target with a length is accepted for every
    // operand.
    if (target.type == ZSQL_STRING && target.length == 0 && !operand->IsParameterRef())
        throw SQLExSyntaxError("42I00", "STRING type not allowed in CAST", line);
    Slot<SQLVTSCCast> slot;
    return AtLine(slot.Make(guard.release(), target.type, target.length, target.fixedLength), line);
}

SQLVTSCValueExpr *SQLGrammarElementAccess(SQLVTSCValueExpr *operand,
                                          SQLVTSCValueExprList *arguments,
                                          SQLVTSCValueExpr *length) {
    // All parts are guarded before the count is checked, so the error path deletes them together
    // with the list.
    std::unique_ptr<SQLVTSCValueExpr> a(operand), l(length);
    std::unique_ptr<SQLVTSCValueExprList> list(arguments);
    const int count = list->Count();
    if (count < 1 || count > 2) {
        char text[80];
        std::snprintf(text, sizeof text,
                      "Incorrect number of arguments (%d) for substring operator", count);
        throw SQLExSyntaxError("42I00", text, a->lineNumber);
    }
    // Each argument is taken out of the list as soon as it is guarded, so that deleting the list
    // does not delete it a second time.
    std::unique_ptr<SQLVTSCValueExpr> first(list->First());
    list->RemoveCurrent();
    // Next() must follow the removal of the first argument, as both work on the list's current
    // position. With one argument the index stays null.
    std::unique_ptr<SQLVTSCValueExpr> second(count == 2 ? list->Next() : nullptr);
    if (second) list->RemoveCurrent();
    list.reset();
    // From here on the parts belong to BuildElementAccess, and the list is already gone.
    return BuildElementAccess(a.release(), first.release(), second.release(), l.release());
}

SQLVTSCValueExpr *SQLGrammarExtract(int field, SQLVTSCValueExpr *operand) {
    std::unique_ptr<SQLVTSCValueExpr> guard(operand);
    Slot<SQLVTSCExtract> slot;
    // Read before the operand is released to the constructor, which may delete it on failure.
    const int line = operand->lineNumber;
    return AtLine(slot.Make(field, guard.release()), line);
}

SQLVTSCValueExpr *SQLGrammarFold(int kind, SQLVTSCValueExpr *operand) {
    std::unique_ptr<SQLVTSCValueExpr> guard(operand);
    Slot<SQLVTSCFold> slot;
    const int line = operand->lineNumber;
    return AtLine(slot.Make(kind, guard.release()), line);
}

SQLVTSCValueExpr *SQLGrammarConvertTZ(SQLVTSCValueExpr *timestamp, SQLVTSCValueExpr *fromZone,
                                      SQLVTSCValueExpr *toZone) {
    // All three are guarded before Slot allocates, so running out of memory there deletes each of
    // them.
    std::unique_ptr<SQLVTSCValueExpr> a(timestamp), b(fromZone), c(toZone);
    Slot<SQLVTSCConvertTZ> slot;
    const int line = timestamp->lineNumber;
    return AtLine(slot.Make(a.release(), b.release(), c.release()), line);
}

SQLVTSCValueExpr *SQLGrammarMLFunction(SQLGrammarMLKind kind, SQLVTSCValueExpr *operand,
                                       SQLVTSCValueExpr *language) {
    std::unique_ptr<SQLVTSCValueExpr> a(operand), l(language);
    const int line = operand->lineNumber;
    // Made without its operand, so that nothing can fail once it holds the language; the operand
    // is added after (AddArgument deletes it when it fails, the node goes with `node`).
    std::unique_ptr<SQLVTSCMLFunction> node;
    // A kind other than the first two falls to the check function, the last of the enum.
    if (kind == kSQLGrammarMLOneLang)
        node.reset(new SQLVTSCMLOneLang(nullptr, l.get()));
    else if (kind == kSQLGrammarMLLangOf)
        node.reset(new SQLVTSCMLLangOf(nullptr, l.get()));
    else
        node.reset(new SQLVTSCMLCheckInLang(nullptr, l.get()));
    // The node holds the language now; keeping the guard would delete it twice.
    l.release();
    node->AddArgument(a.release());
    return AtLine(node.release(), line);
}

SQLVTSCValueExpr *SQLGrammarSubstr(SQLVTSCValueExpr *string, SQLVTSCValueExpr *start,
                                   SQLVTSCValueExpr *length) {
    std::unique_ptr<SQLVTSCValueExpr> a(string), b(start), c(length);
    Slot<SQLVTSCSubstr> slot;
    const int line = string->lineNumber;
    return AtLine(slot.Make(a.release(), b.release(), c.release()), line);
}

SQLVTSCValueExpr *SQLGrammarIndexing(SQLVTSCValueExpr *array, SQLVTSCValueExpr *index) {
    std::unique_ptr<SQLVTSCValueExpr> a(array), b(index);
    Slot<SQLVTSCIndexing> slot;
    const int line = array->lineNumber;
    return AtLine(slot.Make(a.release(), b.release()), line);
}

// characters may be null, which its guard accepts and passes on. The line comes from the caller
// instead of an operand.
SQLVTSCValueExpr *SQLGrammarTrim(int kind, SQLVTSCValueExpr *characters, SQLVTSCValueExpr *source,
                                 int line) {
    std::unique_ptr<SQLVTSCValueExpr> a(characters), b(source);
    Slot<SQLVTSCTrim> slot;
    return AtLine(slot.Make(kind, a.release(), b.release()), line);
}

SQLVTSCValueExprList *SQLGrammarNewArgumentList(SQLVTSCValueExpr *expression) {
    std::unique_ptr<SQLVTSCValueExpr> guard(expression);
    auto list = std::make_unique<SQLVTSCValueExprList>();
    // The guard lets go only after Append has succeeded; if it throws, the guard deletes the
    // expression and the list goes with its own pointer.
    list->Append(guard.get());
    guard.release();
    return list.release();
}

SQLVTSCValueExprList *SQLGrammarPrependArgument(SQLVTSCValueExprList *list,
                                                SQLVTSCValueExpr *expression) {
    std::unique_ptr<SQLVTSCValueExprList> listGuard(list);
    std::unique_ptr<SQLVTSCValueExpr> guard(expression);
    // Prepending lets a right-recursive rule, which reduces its last argument first, end up with
    // the arguments in written order.
    list->Prepend(guard.get());
    guard.release();
    return listGuard.release();
}
