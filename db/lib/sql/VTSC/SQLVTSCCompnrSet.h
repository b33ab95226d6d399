// Company-number restrictions of a base table: the values that the statement's conditions,
// company-number joins and enclosing constructs allow for the table's company number, and the set
// that collects them. An empty set means the table is not restricted.
//
// Values are of four kinds: a literal number, a statement parameter, a per-row variable (a
// parameter that a company-number join sets for every row) and a reference to another table's
// set. Values do not own their fields; a set owns its values.
#pragma once

#include <cstdint>

#include "db/lib/sql/include/List.h"

class SQLParameter;
class SQLVTSCCompnrInteger;
class SQLVTSCCompnrParameter;
class SQLVTSCCompnrVariable;
class SQLVTSCCompnrSet;

// Results of GetCompnr.
enum SQLCompnrResult {
    SQL_COMPNR_CONFLICT = -1,  // values disagree, or known and per-row values are mixed
    SQL_COMPNR_KNOWN = 0,      // one company number
    SQL_COMPNR_NONE = 1,       // no restriction
    SQL_COMPNR_PER_ROW = 2     // one per-row parameter
};

class SQLVTSCCompnrValue {
  public:
    virtual ~SQLVTSCCompnrValue() {}

    // SQL_COMPNR_KNOWN with the number, SQL_COMPNR_PER_ROW with the parameter; a set reference
    // answers its set's result.
    virtual int GetCompnr(int *number, SQLParameter **parameter) const = 0;
    // 1 when this value and `other` are not the same restriction (double dispatch).
    virtual int IsDifferent(const SQLVTSCCompnrValue *other) const = 0;
    virtual int IsDifferentFromInteger(const SQLVTSCCompnrInteger *value) const { return 1; }
    virtual int IsDifferentFromParameter(const SQLVTSCCompnrParameter *value) const { return 1; }
    virtual int IsDifferentFromVariable(const SQLVTSCCompnrVariable *value) const { return 1; }
    // 1 and the value itself; a set reference answers its set's single value.
    virtual int GetSingleValue(const SQLVTSCCompnrValue **value) const = 0;
    virtual int IsVariable() const { return 0; }
    // A new value of the same kind and field; null for a set reference.
    virtual SQLVTSCCompnrValue *Clone() const = 0;
    virtual void Print() const = 0;
};

class SQLVTSCCompnrInteger : public SQLVTSCCompnrValue {
  public:
    explicit SQLVTSCCompnrInteger(int32_t number) : number_(number) {}
    int GetCompnr(int *number, SQLParameter **parameter) const override;
    int IsDifferent(const SQLVTSCCompnrValue *other) const override {
        return other->IsDifferentFromInteger(this);
    }
    int IsDifferentFromInteger(const SQLVTSCCompnrInteger *value) const override {
        return value->number_ != number_;
    }
    int GetSingleValue(const SQLVTSCCompnrValue **value) const override;
    SQLVTSCCompnrValue *Clone() const override { return new SQLVTSCCompnrInteger(number_); }
    void Print() const override;  // "Integer: <n>"
    int32_t GetNumber() const { return number_; }

  private:
    int32_t number_;
};

class SQLVTSCCompnrParameter : public SQLVTSCCompnrValue {
  public:
    explicit SQLVTSCCompnrParameter(SQLParameter *parameter) : parameter_(parameter) {}
    // KNOWN with the parameter's current integer value.
    int GetCompnr(int *number, SQLParameter **parameter) const override;
    int IsDifferent(const SQLVTSCCompnrValue *other) const override {
        return other->IsDifferentFromParameter(this);
    }
    int IsDifferentFromParameter(const SQLVTSCCompnrParameter *value) const override {
        return value->parameter_ != parameter_;
    }
    int GetSingleValue(const SQLVTSCCompnrValue **value) const override;
    SQLVTSCCompnrValue *Clone() const override { return new SQLVTSCCompnrParameter(parameter_); }
    void Print() const override;  // "Parameter: " and the parameter's trace
    SQLParameter *GetParameter() const { return parameter_; }

  private:
    SQLParameter *parameter_;
};

class SQLVTSCCompnrVariable : public SQLVTSCCompnrValue {
  public:
    explicit SQLVTSCCompnrVariable(SQLParameter *parameter) : parameter_(parameter) {}
    // PER_ROW with the parameter.
    int GetCompnr(int *number, SQLParameter **parameter) const override;
    int IsDifferent(const SQLVTSCCompnrValue *other) const override {
        return other->IsDifferentFromVariable(this);
    }
    int IsDifferentFromVariable(const SQLVTSCCompnrVariable *value) const override {
        return value->parameter_ != parameter_;
    }
    int GetSingleValue(const SQLVTSCCompnrValue **value) const override;
    int IsVariable() const override { return 1; }
    SQLVTSCCompnrValue *Clone() const override { return new SQLVTSCCompnrVariable(parameter_); }
    void Print() const override;  // "Variable: " and the parameter's trace
    SQLParameter *GetParameter() const { return parameter_; }

  private:
    SQLParameter *parameter_;
};

class SQLVTSCCompnrSetRef : public SQLVTSCCompnrValue {
  public:
    explicit SQLVTSCCompnrSetRef(SQLVTSCCompnrSet *set) : set_(set) {}
    int GetCompnr(int *number, SQLParameter **parameter) const override;
    int IsDifferent(const SQLVTSCCompnrValue *other) const override { return 0; }
    int GetSingleValue(const SQLVTSCCompnrValue **value) const override;
    int IsVariable() const override;
    SQLVTSCCompnrValue *Clone() const override { return nullptr; }
    void Print() const override;  // "Ref: <set id>"

  private:
    SQLVTSCCompnrSet *set_;
};

class SQLVTSCCompnrSet : public List<SQLVTSCCompnrValue *> {
  public:
    // An empty set with the next id of the process (the first set gets 1).
    SQLVTSCCompnrSet();
    SQLVTSCCompnrSet(const SQLVTSCCompnrSet &) = delete;
    SQLVTSCCompnrSet &operator=(const SQLVTSCCompnrSet &) = delete;
    // Frees every value.
    ~SQLVTSCCompnrSet() override;

    // Append a new value of the kind (std::bad_alloc leaves the set as it was).
    void AddInteger(int32_t number);
    void AddParameter(SQLParameter *parameter);
    void AddVariable(SQLParameter *parameter);
    void AddSetRef(SQLVTSCCompnrSet *set);

    // The effective restriction (SQLCompnrResult) with its number or per-row parameter. A set
    // already being walked (sets referring to each other) answers as if empty, here and in the
    // two walks below.
    int GetCompnr(int *number, SQLParameter **parameter);
    // 1 with the one value all values agree on (null when there is none), 0 when two differ.
    int GetSingleValue(const SQLVTSCCompnrValue **value);
    // Collapses the set to its single value (no set references remain); 0 and the set unchanged
    // when two values differ, else 1 and the set marked resolved. When the copy of the value
    // cannot be made, std::bad_alloc passes on and the set is unchanged.
    int Reduce();
    // 1 when some value varies per row.
    int IsVariable();
    int HasValues() const { return Count() > 0; }
    int IsResolved() const { return resolved_; }
    int32_t GetId() const { return id_; }
    // "Id: <id> Restrictions: [<value>,<value>]" without line ends.
    void Print();

  private:
    int32_t id_;
    int32_t busy_;
    int32_t resolved_;
};
