// The built-in scalar functions as logical expressions: CONVERT_TZ, EXTRACT, UPPER and LOWER, and
// the multi-language functions ML_ONE_LANG, ML_LANG_OF and ML_CHECK_IN_LANG. A function owns its
// arguments; each subclass adds at most one attribute (the date-time field, the fold kind, or the
// language of a multi-language function, which is no argument: it is not resolved, checked or
// cast) and fixes the types.
//
// Name resolution wraps a multi-language column in ML_ONE_LANG with the statement's data-language
// parameter, so that it yields a STRING in the user's data language. The language of a
// multi-language function is looked up when the runtime expression is built: an unknown language
// fails the statement at execution (42I91, native 318), not at preparation.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"
#include "db/lib/sql/include/Array.h"

class SQLRSSCFunction;

class SQLVTSCFunction : public SQLVTSCValueExpr {
  public:
    SQLVTSCFunction() {}
    // Deletes every argument.
    ~SQLVTSCFunction() override;

    // Appends `argument` (owned from the call on; deleted when the append fails).
    void AddArgument(SQLVTSCValueExpr *argument);
    int GetArgumentCount() const { return arguments_.Count(); }
    SQLVTSCValueExpr *GetArgument(int i) { return arguments_[i]; }

    // A new function of the same class and attribute without arguments (the language of a
    // multi-language function is cloned).
    virtual SQLVTSCFunction *NewEmpty() = 0;
    // A new runtime function of the matching class without arguments. Multi-language functions
    // look their language up here and raise SQLException 42I91 (native 318) when it is not
    // available.
    virtual SQLRSSCFunction *NewRSSC() = 0;
    // The name used in messages and in Print.
    virtual const char *GetName() = 0;

    // The node itself (subclasses cast their arguments).
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override { return this; }
    // NewEmpty with copies of every argument; on failure the partial copy is deleted.
    SQLVTSCValueExpr *Clone() override;
    // NewRSSC with the arguments' runtime expressions added in order; on failure what was
    // built is deleted.
    SQLRSSCValueExpr *CreateRSSC() override;
    void AddTypes(SQLTypeSet &set) override {}
    // GetName() "(" the arguments separated by "," ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // Resolves every argument in order (flags without 0x200; the multi-language functions with
    // 0x200 set). A combined column as an argument raises "42I10" "Combined column '<name>' used
    // in function <name>" at the column's line; later arguments are then not resolved.
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    // Every argument's CheckArrays; an argument of depth other than 1 raises "42I50" "Array value
    // not allowed in function <name>" at the function's line.
    void CheckArrays() override;
    // Every argument's CheckTypes, then the class's own check (42T32 at the function's line).
    void CheckTypes() override;
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Same name, same attribute (field, language), pairwise equal arguments.
    int IsEqualTo(SQLVTSCFunction *other) override;

  protected:
    // The flags the arguments are resolved with.
    virtual int ArgumentFlags(int flags) { return flags & ~kSQLVTMapWholeMLValue; }
    // The class's type check after the arguments' CheckTypes; nothing in the base.
    virtual void CheckOwnTypes() {}
    // 1 when the class's attribute equals `other`'s (a function of the same name).
    virtual int SameAttribute(SQLVTSCFunction *other) { return 1; }
    // Raises "42T32" `text` at the function's line unless argument i allows one of `types`.
    void RequireArgumentType(int i, int32_t types, const char *text);
    // Deletes the arguments and empties the array (a function that replaces itself hands one
    // on first by setting it to null).
    void DeleteArguments();
    // Argument slot i, for subclasses that replace an argument by its cast.
    SQLVTSCValueExpr *&Argument(int i) { return arguments_[i]; }

  private:
    Array<SQLVTSCValueExpr *> arguments_;
};

// CONVERT_TZ(timestamp, fromZone, toZone): a TIMESTAMP.
class SQLVTSCConvertTZ : public SQLVTSCFunction {
  public:
    // Takes the three arguments (deleted when construction fails).
    SQLVTSCConvertTZ(SQLVTSCValueExpr *timestamp, SQLVTSCValueExpr *fromZone,
                     SQLVTSCValueExpr *toZone);
    SQLVTSCConvertTZ() {}
    SQLVTSCFunction *NewEmpty() override { return new SQLVTSCConvertTZ(); }
    SQLRSSCFunction *NewRSSC() override;
    const char *GetName() override { return "CONVERT_TZ"; }
    // Casts the timestamp to TIMESTAMP and both zones to STRING (with conversion).
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    void AddTypes(SQLTypeSet &set) override;

  protected:
    void CheckOwnTypes() override;
};

// EXTRACT(field FROM operand): an INTEGER. Fields 0 YEAR .. 5 SECOND.
class SQLVTSCExtract : public SQLVTSCFunction {
  public:
    // Takes the operand (deleted when construction fails); null gives no argument.
    SQLVTSCExtract(int field, SQLVTSCValueExpr *operand);
    SQLVTSCFunction *NewEmpty() override { return new SQLVTSCExtract(field_, nullptr); }
    SQLRSSCFunction *NewRSSC() override;
    const char *GetName() override { return "EXTRACT"; }
    // S := the operand's single type (TIMESTAMP when none). HOUR, MINUTE or SECOND of a DATE is
    // the integer constant 0 (this node is deleted, the constant returned); otherwise the
    // operand is cast to S.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    void AddTypes(SQLTypeSet &set) override;
    // "EXTRACT(" field name " FROM " operand ")".
    void Print() override;
    int GetField() const { return field_; }

  protected:
    void CheckOwnTypes() override;
    int SameAttribute(SQLVTSCFunction *other) override;

  private:
    int32_t field_;
};

// UPPER (kind non-zero) or LOWER (kind 0) of a STRING.
class SQLVTSCFold : public SQLVTSCFunction {
  public:
    SQLVTSCFold(int kind, SQLVTSCValueExpr *operand);
    SQLVTSCFunction *NewEmpty() override { return new SQLVTSCFold(kind_, nullptr); }
    SQLRSSCFunction *NewRSSC() override;
    const char *GetName() override { return kind_ ? "UPPER" : "LOWER"; }
    // The operand cast to its single type, or to STRING when it has none.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    void AddTypes(SQLTypeSet &set) override;

  protected:
    void CheckOwnTypes() override;

  private:
    int32_t kind_;
};

// The three multi-language functions: one operand (a multi-language value, or a plain string),
// and a language expression (a string constant naming a data language, or a parameter reference
// holding a data-language index) that the function owns.
class SQLVTSCMLFunction : public SQLVTSCFunction {
  public:
    // Takes the operand and the language (both deleted when construction fails).
    SQLVTSCMLFunction(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *language);
    // Deletes the language, then the arguments.
    ~SQLVTSCMLFunction() override;

    // The operand is cast to its single type S. When S is ML STRING the node stays; otherwise
    // the function is dropped for a plain string (DropForPlainString).
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // "<label>(" language "," operand ")".
    void Print() override;
    SQLVTSCValueExpr *GetLanguage() { return language_; }

    // The data-language index of `language`: a parameter reference gives the integer it holds
    // (the user's data language), which must be a configured one: none selected (-1) raises
    // SQLException "42I91" native 318 "No data language is set for the user: multi-language
    // columns cannot be read", 63 "Data language 'und' is not available", another outside them
    // "Data language index <n> is not available";
    // a string constant is looked up in the data-language table (codes compared ignoring case;
    // base and active languages count from 0). Unknown, announced ('+') and retired ('-') codes
    // raise SQLException "42I91" native 318 "Data language '<code>' is not available" followed
    // by "", " yet" or " anymore"; so does every code when no table is loaded.
    static int GetDataLanguageIndex(SQLVTSCValueExpr *language);

  protected:
    int ArgumentFlags(int flags) override { return flags | kSQLVTMapWholeMLValue; }
    void CheckOwnTypes() override;
    int SameAttribute(SQLVTSCFunction *other) override;
    // Print's label.
    virtual const char *Label() = 0;
    // What stands in place of the function over a plain string `operand` (already cast, owned
    // by the call); this node is deleted by the caller afterwards.
    virtual SQLVTSCValueExpr *DropForPlainString(SQLVTSCValueExpr *operand) = 0;
    // A clone of the language (null stays null).
    SQLVTSCValueExpr *CloneLanguage();

    SQLVTSCValueExpr *language_;
};

// ML_ONE_LANG(operand, language): the operand's text in the language, a STRING.
class SQLVTSCMLOneLang : public SQLVTSCMLFunction {
  public:
    SQLVTSCMLOneLang(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *language)
        : SQLVTSCMLFunction(operand, language) {}
    SQLVTSCFunction *NewEmpty() override;
    SQLRSSCFunction *NewRSSC() override;
    const char *GetName() override { return "ml_one_lang"; }
    void AddTypes(SQLTypeSet &set) override;

  protected:
    const char *Label() override { return "MLOneLang"; }
    // The operand itself.
    SQLVTSCValueExpr *DropForPlainString(SQLVTSCValueExpr *operand) override;
};

// ML_LANG_OF(operand, language): the code of the language the text is held in, a STRING.
class SQLVTSCMLLangOf : public SQLVTSCMLFunction {
  public:
    SQLVTSCMLLangOf(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *language)
        : SQLVTSCMLFunction(operand, language) {}
    SQLVTSCFunction *NewEmpty() override;
    SQLRSSCFunction *NewRSSC() override;
    const char *GetName() override { return "ml_lang_of"; }
    void AddTypes(SQLTypeSet &set) override;

  protected:
    const char *Label() override { return "MLLangOf"; }
    // The string constant 'und'.
    SQLVTSCValueExpr *DropForPlainString(SQLVTSCValueExpr *operand) override;
};

// ML_CHECK_IN_LANG(operand, language): 1 when the text is held in the language, an INTEGER.
class SQLVTSCMLCheckInLang : public SQLVTSCMLFunction {
  public:
    SQLVTSCMLCheckInLang(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *language)
        : SQLVTSCMLFunction(operand, language) {}
    SQLVTSCFunction *NewEmpty() override;
    SQLRSSCFunction *NewRSSC() override;
    const char *GetName() override { return "ml_check_in_lang"; }
    void AddTypes(SQLTypeSet &set) override;

  protected:
    const char *Label() override { return "MLCheckInLang"; }
    // The integer constant 0.
    SQLVTSCValueExpr *DropForPlainString(SQLVTSCValueExpr *operand) override;
};
