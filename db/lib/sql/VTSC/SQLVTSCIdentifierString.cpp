/*
 * Holds one name's text in a new[] buffer that the token frees, unless Detach or TakeValidatedText
 * has handed it to the caller.
 */
#include "db/lib/sql/VTSC/SQLVTSCIdentifierString.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/include/SQLHelpers.h"

SQLVTSCIdentifierString::SQLVTSCIdentifierString(const char *text) : text_(SQLStrDup(text)) {}

SQLVTSCIdentifierString::SQLVTSCIdentifierString(char *ownedText) : text_(ownedText) {}

SQLVTSCIdentifierString::~SQLVTSCIdentifierString() {
    delete[] text_;
}

void SQLVTSCIdentifierString::Validate() const {
    if (text_ == nullptr || text_[0] == 0)
        throw SQLExSyntaxError("42I00", "Empty identifier", lineNumber);
    // Read as unsigned, a byte such as 0xE9 is reported as 233, not as a negative number.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text_); *p != 0; ++p)
        if (*p < 0x20 || *p > 0x7E)
            throw SQLExSyntaxError(
                "42I00", String("Illegal character ") + SQLUtil::IntToText(*p) + " in identifier",
                lineNumber);
}

char *SQLVTSCIdentifierString::Detach() {
    char *text = text_;
    // Cleared first, or the destructor run by the delete below would free the text being returned.
    text_ = nullptr;
    delete this;
    return text;
}

char *SQLVTSCIdentifierString::TakeValidatedText() {
    Validate();
    char *text = text_;
    text_ = nullptr;
    return text;
}
