// A name token of the parser: the text of one name as the scanner delivered it, with the line on
// which it was read. Identifiers are built from one or two of them; hints and FROM items keep the
// table's name in one. (Known inside the identifier class as SQLVTSCIdentifier::String.)
#pragma once

#include "db/lib/sql/VTNode/SQLVTObject.h"

class SQLVTSCIdentifierString : public SQLVTObject {
  public:
    // A copy of the text (std::bad_alloc when memory runs out).
    explicit SQLVTSCIdentifierString(const char *text);
    // Takes ownership of a text allocated with new[] (e.g. by SQLStrDup).
    explicit SQLVTSCIdentifierString(char *ownedText);
    SQLVTSCIdentifierString(const SQLVTSCIdentifierString &) = delete;
    SQLVTSCIdentifierString &operator=(const SQLVTSCIdentifierString &) = delete;
    ~SQLVTSCIdentifierString() override;

    // The text; null after the text was taken out.
    const char *Text() const { return text_; }

    // Checks the text of a name: SQLExSyntaxError "42I00" "Empty identifier" for an empty text,
    // "Illegal character <unsigned byte value> in identifier" for the first byte outside
    // 0x20 .. 0x7E; both at the token's line.
    void Validate() const;

    // Returns the text (owned by the caller, delete[]) and deletes the token.
    char *Detach();
    // Validates the token, then returns its text (owned by the caller) and leaves the token
    // without text; the token itself stays with its owner.
    char *TakeValidatedText();

  private:
    char *text_;
};
