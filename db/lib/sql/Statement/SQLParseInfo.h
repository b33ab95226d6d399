// What one statement's parse and name resolution learn beside the logical tree: the kind of
// statement, its parameters (markers, company-number parameters and the engine's own pseudo
// parameters), the maximum-rows setting, the base tables, the select targets and select-star
// tables, the result column descriptors and the retry-point data.
//
// One record lives in each statement-cache entry next to the root of the tree: created empty
// before the parse, filled by the grammar's actions (as the parser's current parse info),
// completed by the logical nodes during name resolution, read by the statement at every
// execution, destroyed with the entry (also after a failed parse, whatever it holds by then).
//
// Out of memory (std::bad_alloc) leaves the record consistent: an element counts only once it is
// stored.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "db/lib/sql/Statement/SQLRetrySpec.h"
#include "db/lib/sql/Statement/SQLSelectTarget.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/include/Array.h"
#include "db/lib/sql/include/List.h"

class SQLColumnDescriptor;
class SQLSetSize;
class SQLVTNode;
class SQLVTTable;

// Statement kinds.
enum SQLStatementKind { SQL_KIND_QUERY = 0, SQL_KIND_UPDATE = 1, SQL_KIND_DELETE = 2 };

// A parameter marker of the statement: its name (new[], or null for "?") and its parameter.
struct SQLNamedParameter {
    char *name;
    SQLParameter *parameter;
};
typedef List<SQLNamedParameter *> pSQLNamedParameterList;

class SQLParseInfo {
  public:
    // Empty: no parameters made, counts 0, no select targets or select-star tables; the
    // data-language parameter is an INTEGER (string length 0, count 1).
    SQLParseInfo();
    SQLParseInfo(const SQLParseInfo &) = delete;
    SQLParseInfo &operator=(const SQLParseInfo &) = delete;
    // Deletes every parameter it owns (company number, current date and timestamp, update time,
    // the named parameters with their names, the join parameters), the set size, the retry
    // specifications' parameters and saved values, the result columns; releases the select-target
    // and select-star references; frees the table list's nodes (the tree owns the tables).
    ~SQLParseInfo();

    // ---- grammar side ----
    int statementKind;     // SQLStatementKind, set by the statement rules
    int dataLanguageUsed;  // 1 once the statement refers to the data-language parameter
    // Read by the tree builder of a query with a RETRY clause (see SQLRetrySwitch).
    SQLRetrySwitch retrySwitch;

    // The parameter of a marker. `name` (new[]) is owned by the call: with the name of an
    // existing entry (byte comparison) the call frees it and returns that entry's parameter;
    // otherwise (a new name, or null for "?") it makes a new unbound parameter of undefined type
    // and appends the entry {name, parameter}. On std::bad_alloc the name and the new parameter
    // are freed before the exception passes on.
    // While a re-parse replays the markers (BeginReparse), an unnamed marker gets the parameter of
    // the next unnamed entry instead, in order, and a new entry only past the last one. Each call
    // costs the same whatever the number of entries.
    SQLParameter *GetNamedParameter(char *name);
    // Adds a marker that stands for a company number to the company-number parameters, unless a
    // parameter with the same id is listed already. Not owned.
    void AddParameter(SQLParameter *parameter);
    // The current-date DATE and current-timestamp TIMESTAMP parameters, made on the first call.
    SQLParameter *GetCurrentDateValueStore();
    SQLParameter *GetCurrentTimestampValueStore();
    // Replace the set size: a literal row count, or an INTEGER parameter (not owned).
    void SetMaxRows(int rows);
    void SetMaxRowsParameter(SQLParameter *parameter);
    // The base tables in order of appearance (not owned).
    void AddTable(SQLVTTable *table);
    // Removes the last table (no effect on an empty list).
    void RemoveLastTable();
    // Removes the entry of this table, wherever it is (no effect when it is not listed); lets a
    // dropped repeated FROM table leave no dangling entry.
    void RemoveTable(SQLVTTable *table);
    // Forgets every table: a new parse of the statement makes a new tree, and the tables of the
    // previous one may be gone.
    void ClearTables();
    // While one lives, every table deleted (SQLVTTable's destructor calls TableDeleted) leaves
    // the table list of `info`: a part of the tree cut away during name resolution (the surplus
    // values of a row comparison, a scalar subquery among them) takes its tables with it, so that
    // the later checks of the list never meet a deleted table. Scopes do not nest.
    class CutScope {
      public:
        explicit CutScope(SQLParseInfo *info) : saved_(cutting_) { cutting_ = info; }
        CutScope(const CutScope &) = delete;
        CutScope &operator=(const CutScope &) = delete;
        ~CutScope() { cutting_ = saved_; }

      private:
        SQLParseInfo *saved_;
    };
    // Called by every table as it is deleted: removes it from the list of the parse info of the
    // CutScope that lives, if any (nothing otherwise).
    static void TableDeleted(SQLVTTable *table) {
        if (cutting_ != nullptr) cutting_->RemoveTable(table);
    }

    // Prepares the record for parsing the same text again after its tree was deleted: the table
    // list (whose tables went with the tree) and the company-number use count start empty, and
    // the markers of the earlier parse are handed out again in order (GetNamedParameter), so
    // that the new tree, the statement's parameter slots and the execution trees already built
    // share one parameter per marker. EndReparse stops the replay.
    void BeginReparse();
    void EndReparse() { replayingMarkers_ = 0; }

    // ---- name-resolution side ----
    // The shared company-number INTEGER parameter, made on the first call; counts one more use.
    SQLParameter *GetCompnrValueStore();
    // One use less.
    void ReleaseCompnrValueStore();
    // The update-time TIMESTAMP parameter, made on the first call.
    SQLParameter *GetUpdateTimeValueStore();
    // A new empty select-target array replaces the current one (whose reference is released).
    void NewSelectTargets();
    // Appends {name, derived} to the current array, which owns the name (new[]) from then on; the
    // name is freed when the append fails. Makes the array when there is none.
    void AddSelectTarget(int derived, char *name);
    // A new empty select-star list replaces the current one.
    void NewSelectStarTables();
    int HasSelectStarTable(int tableNumber);
    // Appends {number, a copy of the name, value}, making the list when there is none.
    void AddSelectStarTable(int tableNumber, const char *tableName, int value);
    // A parameter made for a company-number join (owned from the call on, also when the append
    // fails).
    void AddJoinParameter(SQLParameter *parameter);
    // The retry data of an ORDER BY with RETRY; the list is owned from the call on.
    void SetRetryData(SQLVTNode *retryFilter, SQLRetrySpecList *retrySpecs, int retryMode);

    // ---- statement side ----
    // The holders with one more reference; the setters take one reference to the given holder
    // and release the previous one.
    SQLSelectTargetArrayPtr GetSelectTargets() const { return selectTargets_; }
    void SetSelectTargets(const SQLSelectTargetArrayPtr &targets) { selectTargets_ = targets; }
    SQLSelectStarTableListPtr GetSelectStarTables() const { return selectStarTables_; }
    void SetSelectStarTables(const SQLSelectStarTableListPtr &tables) {
        selectStarTables_ = tables;
    }
    // Runs ResolveCompnrRestrictions on every table in order (SQLExSyntaxError "42I89").
    void CheckCompnrRestrictions();
    // In the ansi parse mode: either every table is restricted to a company or none is; else
    // SQLExSyntaxError "42I89" at the first restricted table's line.
    void CheckAnsiCompnrRestrictions();
    // One trace line per select target: "[<index>] " and the target.
    void PrintSelectTargets() const;

    // The result column descriptors (owned from the call on, their owned names too); replaces
    // and deletes earlier ones.
    void SetResultColumns(Array<SQLColumnDescriptor> *columns);
    Array<SQLColumnDescriptor> *GetResultColumns() const { return resultColumns_; }
    int GetNumResultColumns() const;

    // Readers.
    SQLParameter *GetCompnrParameter() const { return compnrParameter_; }
    int GetCompnrUseCount() const { return compnrUseCount_; }
    // 1 while some table uses the company-number parameter.
    int IsCompnrParameterUsed() const { return compnrUseCount_ > 0; }
    SQLParameter *GetDataLanguageParameter() { return &dataLanguageParameter_; }
    Array<SQLParameter *> &GetCompnrParameters() { return compnrParameters_; }
    Array<SQLParameter *> &GetJoinParameters() { return joinParameters_; }
    SQLParameter *GetCurrentDateParameter() const { return currentDateParameter_; }
    SQLParameter *GetCurrentTimestampParameter() const { return currentTimestampParameter_; }
    SQLParameter *GetUpdateTimeParameter() const { return updateTimeParameter_; }
    pSQLNamedParameterList *GetNamedParameters() const { return namedParameters_; }
    const SQLSetSize *GetSetSize() const { return setSize_; }
    SQLVTNode *GetRetryFilter() const { return retryFilter_; }
    SQLRetrySpecList *GetRetrySpecs() const { return retrySpecs_; }
    int GetRetryMode() const { return retryMode_; }
    List<SQLVTTable *> &GetTables() { return tables_; }

  private:
    SQLParameter *NewTypedParameter(int type);

    SQLParameter *compnrParameter_;
    SQLParameter dataLanguageParameter_;
    int32_t compnrUseCount_;
    Array<SQLParameter *> compnrParameters_;
    Array<SQLParameter *> joinParameters_;
    SQLParameter *currentDateParameter_;
    SQLParameter *currentTimestampParameter_;
    SQLParameter *updateTimeParameter_;
    pSQLNamedParameterList *namedParameters_;
    // Beside namedParameters_: the parameters of its named entries by name (the keys are the
    // entries' names), and those of its unnamed entries in order.
    std::unordered_map<std::string_view, SQLParameter *> parametersByName_;
    Array<SQLParameter *> unnamedParameters_;
    SQLSetSize *setSize_;
    SQLVTNode *retryFilter_;
    SQLRetrySpecList *retrySpecs_;
    int32_t retryMode_;
    SQLSelectTargetArrayPtr selectTargets_;
    Array<SQLColumnDescriptor> *resultColumns_;
    SQLSelectStarTableListPtr selectStarTables_;
    List<SQLVTTable *> tables_;
    // The parse info of the CutScope that lives, or null.
    static inline SQLParseInfo *cutting_ = nullptr;
    int32_t replayingMarkers_;  // 1 between BeginReparse and EndReparse
    int32_t unnamedReplayed_;   // unnamed markers handed out again since BeginReparse
};
