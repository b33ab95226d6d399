/*
 * Answers statements from a table of prepared definitions instead of real parsing and data access,
 * and logs what the engine does with them. Define files a definition under its exact text; while
 * an Installed object lives, Parse looks the text up, fills the parse info and returns a FakeNode.
 * The node builds a FakeTree, which serves the defined rows from memory through the row source
 * calls. Definitions, the call log and the tree counter are shared by the whole process, so Reset
 * is needed between independent cases. A definition can also name one step that is to throw.
 */
#include "support/sql_fake_tree.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/Statement/SQLRetrySpec.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"

namespace sqlfake {

namespace {

std::map<std::string, Statement> &Definitions() {
    static std::map<std::string, Statement> definitions;
    return definitions;
}

// Number for the next tree, the "t1" in front of its log entries; Reset sets it back to 1 so that
// expected logs can be written out literally.
int g_nextTree = 1;

// Copies the terminating zero too, so "abc" takes 4 bytes. The array comes from new[] and passes
// to the caller.
char *Duplicate(const std::string &text) {
    char *copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Parses a defined text: fills the parse info as the parser and the analysis would. A text parsed
// again into the same parse info (after its logical tree was deleted) finds its markers, retry
// data and row limit there already and keeps them.
SQLVTNode *Parse(const char *text, int, SQLParseInfo *info) {
    // Counted before the lookup, so a parse that fails is counted as well.
    ++Log().parses;
    auto found = Definitions().find(text);
    // A text that was not defined fails with the same syntax error as one defined to fail.
    if (found == Definitions().end() || found->second.failParse)
        throw SQLExSyntaxError("37000", "Syntax error", 1);
    const Statement &statement = found->second;
    info->statementKind = statement.kind;
    // The store itself is not needed here. The call is made for its effect on the parse info,
    // which DoCreateRS asks later whether the parameter is used.
    if (statement.usesCompnr && !info->IsCompnrParameterUsed()) info->GetCompnrValueStore();
    if (statement.usesToday) info->GetCurrentDateValueStore();
    if (statement.usesTime) info->GetCurrentTimestampValueStore();
    if (statement.usesSessionStart) info->GetUpdateTimeValueStore();
    if (info->GetNamedParameters() == nullptr) {
        for (const Marker &marker : statement.markers) {
            SQLParameter *parameter =
                info->GetNamedParameter(marker.name.empty() ? nullptr : Duplicate(marker.name));
            parameter->SetType(marker.type);
            parameter->SetCount(1);
            if (marker.compnr) info->AddParameter(parameter);
        }
    }
    if (statement.kind == SQL_KIND_QUERY && info->GetSelectTargets().IsNull()) {
        info->NewSelectTargets();
        for (const Column &column : statement.columns)
            info->AddSelectTarget(0, Duplicate(column.name));
        for (size_t i = 0; i < statement.starTables.size(); ++i)
            info->AddSelectStarTable(static_cast<int>(i), statement.starTables[i].c_str(), 0);
    }
    if (statement.hasMaxRows && info->GetSetSize() == nullptr) info->SetMaxRows(statement.maxRows);
    if (statement.multiLanguage) info->dataLanguageUsed = 1;
    // A negative retryColumn means no retry data. Otherwise it is a zero-based index into the
    // columns and must lie within them, as it is used unchecked below.
    if (statement.retryColumn >= 0 && info->GetRetrySpecs() == nullptr) {
        SQLRetrySpecList *specs = new SQLRetrySpecList();
        specs->AddOrderItem(statement.retryColumn, 0);
        specs->CreateSavedValues();
        // Moves the list to its first item, the one just added, so that Current() below yields it.
        specs->First();
        // A multi-language column is restarted on its text in the current data language.
        const int type = statement.columns[statement.retryColumn].type;
        specs->Current()->parameter->SetType(type == ZSQL_ARRAY ? ZSQL_ML_STRING : type);
        info->SetRetryData(nullptr, specs, 1);
    }
    return new FakeNode(statement, info);
}

// Parse already returns the finished node, so there is nothing to resolve and the root goes back
// unchanged.
SQLVTNode *Resolve(SQLVTNode *root, SQLParseInfo *, int, SQLWhereUsedFunc) {
    return root;
}

void Check(SQLVTNode *) {}

}  // namespace

const SQLPrepareSteps kPrepareSteps = {Parse, Resolve, Check};

Value Value::Str(const std::string &text) {
    Value v(0);
    v.type = ZSQL_STRING;
    v.text = text;
    return v;
}

Value Value::Real(double value) {
    Value v(0);
    v.type = ZSQL_REAL;
    v.real = value;
    return v;
}

Value Value::Date(int32_t dayNumber) {
    Value v(dayNumber);
    v.type = ZSQL_DATE;
    return v;
}

Value Value::Timestamp(int64_t seconds) {
    Value v(0);
    v.type = ZSQL_TIMESTAMP;
    v.number = seconds;
    return v;
}

// The type is kept beside the null mark, so Store first writes an empty or zero value of that type
// and then makes it null.
Value Value::Null(int type) {
    Value v(0);
    v.type = type;
    v.null = true;
    return v;
}

// nullElement is the zero-based index of the text to be stored as null; an index that matches no
// element, such as -1, leaves them all set.
Value Value::ML(const std::vector<std::string> &texts, int nullElement) {
    Value v(0);
    v.type = ZSQL_ARRAY;
    v.texts = texts;
    v.nullElement = nullElement;
    return v;
}

void Value::Store(SQLValueStore &store) const {
    switch (type) {
        case ZSQL_ARRAY:
            store.SetArray(static_cast<int>(texts.size()));
            for (size_t i = 0; i < texts.size(); ++i) {
                SQLValueStore &element = store.GetElement(static_cast<int>(i));
                // Languages are named by position: two texts are stored under "l0" and "l1".
                const std::string language = "l" + std::to_string(i);
                element.SetMLString(language.c_str(), texts[i].c_str(),
                                    static_cast<int>(texts[i].size()));
                if (static_cast<int>(i) == nullElement) element.SetNull();
            }
            break;
        case ZSQL_STRING:
            store.SetString(static_cast<int>(text.size()), text.c_str());
            break;
        case ZSQL_REAL:
            store.SetReal(real);
            break;
        case ZSQL_DATE:
            store.SetDate(static_cast<int32_t>(number));
            break;
        case ZSQL_TIMESTAMP:
            store.SetTimestamp(number);
            break;
        // Every type not listed above is written as a 32-bit integer.
        default:
            store.SetInteger(static_cast<int32_t>(number));
            break;
    }
    if (null) store.SetNull();
}

// Defining the same text again replaces the earlier definition.
void Define(const std::string &text, const Statement &statement) {
    Definitions()[text] = statement;
}

CallLog &Log() {
    static CallLog log;
    return log;
}

// Splits the log at ";" and compares what follows the first dot of each entry, over all trees. In
// "t1.SetMaxRows(5);t2.Fetch;" both "SetMaxRows" and "SetMaxRows(5)" count 1, while "Set" counts 0
// because a name must match up to its end or its "(".
int CallLog::Count(const std::string &call) const {
    int count = 0;
    size_t start = 0;
    while (start < calls.size()) {
        size_t end = calls.find(';', start);
        if (end == std::string::npos) end = calls.size();
        const std::string entry = calls.substr(start, end - start);
        const size_t dot = entry.find('.');
        if (dot != std::string::npos) {
            const std::string name = entry.substr(dot + 1);
            if (name == call || name.compare(0, call.size() + 1, call + "(") == 0) ++count;
        }
        start = end + 1;
    }
    return count;
}

void Reset() {
    Definitions().clear();
    // Trees that still exist lower this count when they are destroyed, so it has to survive the
    // reset; from zero it would go negative.
    const int alive = Log().alive;
    Log() = CallLog();
    Log().alive = alive;
    g_nextTree = 1;
}

Installed::Installed() : previous_(SQLSetPrepareSteps(&kPrepareSteps)) {}

// Puts back the steps found at construction. If those were already kPrepareSteps, null is passed
// instead, so the table does not stay installed.
Installed::~Installed() {
    SQLSetPrepareSteps(previous_ == &kPrepareSteps ? nullptr : previous_);
}

// ---------------------------------------------------------------- the tree

FakeTree::FakeTree(const Statement &statement, const SQLParameter *compnr,
                   const SQLParameter *language, const SQLParameter *retryParameter)
    : statement_(statement),
      compnr_(compnr),
      language_(language),
      retryParameter_(retryParameter),
      number_(g_nextTree++),
      stores_(new SQLValueStore[statement.columns.size()]) {
    for (const Column &column : statement_.columns)
        descriptors_.emplace_back(column.name.c_str(), column.type, column.length, 0,
                                  SQLColumnDescriptor::kSchemaKind, SQLColumnDescriptor::kNullable,
                                  1);
    // builds only grows with each tree, while alive drops again in the destructor, which lets a
    // test see whether trees were released.
    ++Log().builds;
    ++Log().alive;
}

FakeTree::~FakeTree() {
    --Log().alive;
}

// Appends an entry such as "t2.SetMaxRows(10);", without parentheses when the argument is empty.
// Only this text depends on the record switch; the counters and last values are kept regardless.
void FakeTree::Record(const char *call, const std::string &argument) {
    CallLog &log = Log();
    if (!log.record) return;
    log.calls += "t" + std::to_string(number_) + "." + call;
    if (!argument.empty()) log.calls += "(" + argument + ")";
    log.calls += ";";
}

// Throws when the definition names this call as its failing step: a std::runtime_error if
// failForeign is set, else an SQLException. Callers record first, so the failing call still shows
// in the log.
void FakeTree::MaybeFail(const char *call) const {
    if (statement_.failAt != call) return;
    if (statement_.failForeign) throw std::runtime_error(std::string(call) + " failed");
    throw SQLException("QP999", 213, std::string(call).append(" failed").c_str());
}

SQLRowSource *FakeTree::Optimize() {
    Record("Optimize");
    MaybeFail("Optimize");
    return this;
}

void FakeTree::Attach(int sessionId) {
    Record("Attach", std::to_string(sessionId));
    MaybeFail("Attach");
    // Reached only if the step did not fail, so a failed attach leaves the state as it was.
    SetState(SQL_RS_ATTACHED);
}

// This setter and the two below only record and do not consult failAt, so naming them there has no
// effect.
int FakeTree::SetMaxRows(int rows) {
    Record("SetMaxRows", std::to_string(rows));
    return SQLRowSource::SetMaxRows(rows);
}

void FakeTree::SetTimeOut(int64_t deadline) {
    Record("SetTimeOut", std::to_string(deadline));
    Log().lastDeadline = deadline;
    SetDeadline(deadline);
}

void FakeTree::SetBufferSize(int size) {
    Record("SetBufferSize", std::to_string(size));
}

int FakeTree::Exec() {
    Record("Exec");
    ++Log().execs;
    MaybeFail("Exec");
    // From here on the log holds what this execution saw; -1 stands for a parameter the tree was
    // not given. An Exec that fails above leaves the values of the previous one.
    Log().lastCompnr = compnr_ != nullptr ? compnr_->GetInteger() : -1;
    Log().lastLanguage = language_ != nullptr ? language_->GetInteger() : -1;
    std::string pseudo;
    // Same order as pseudo_ is filled in ReadPseudoParameters. Absent ones are left out, so with
    // only the first and last the text reads like "today=5 start=9".
    static const char *const kNames[] = {"today=", "time=", "start="};
    for (int i = 0; i < 3; ++i) {
        if (pseudo_[i] == nullptr) continue;
        const SQLValueStore &value = pseudo_[i]->GetValue();
        if (!pseudo.empty()) pseudo += " ";
        pseudo += kNames[i];
        pseudo += std::to_string(i == 0 ? value.GetDate() : value.GetTimestamp());
    }
    Log().lastPseudo = pseudo;
    SQLRowSource::Exec();
    // Rewinds, so executing the same tree again delivers the rows from the start.
    next_ = 0;
    if (retryParameter_ != nullptr) {
        // Restart after the saved row: skip the rows up to and including its value.
        const SQLValueStore &value = retryParameter_->GetValue();
        // A null saved value is logged and skips nothing.
        if (value.IsNull()) {
            Log().lastRetryValue = "NULL";
        } else if (value.GetType() == ZSQL_INTEGER) {
            Log().lastRetryValue = "1:" + std::to_string(value.GetInteger());
            const int column = statement_.retryColumn;
            const int64_t saved = value.GetInteger();
            // Relies on the rows being in ascending order of the retry column, as it stops at the
            // first larger value. With rows 10, 20, 30 and 20 saved, next_ becomes 2 and the next
            // row fetched is 30.
            while (next_ < statement_.rows.size() && statement_.rows[next_][column].number <= saved)
                ++next_;
        } else {
            // Other types are only logged, as type number and text; no rows are skipped for them.
            Log().lastRetryValue = std::to_string(value.GetType()) + ":" +
                                   std::string(value.GetString(), value.GetLength());
        }
    }
    return statement_.kind == SQL_KIND_QUERY ? 0 : statement_.changedRows;
}

void FakeTree::ReadPseudoParameters(const SQLParameter *today, const SQLParameter *time,
                                    const SQLParameter *sessionStart) {
    // Only the pointers are kept and Exec reads the values, so the parameters must outlive the
    // tree's executions, and a value changed between two executions is picked up.
    pseudo_[0] = today;
    pseudo_[1] = time;
    pseudo_[2] = sessionStart;
}

int FakeTree::Fetch() {
    Record("Fetch");
    ++Log().fetches;
    MaybeFail("Fetch");
    return SQLRowSource::Fetch();
}

int FakeTree::SkipRows(int count) {
    Record("SkipRows", std::to_string(count));
    MaybeFail("SkipRows");
    return SQLRowSource::SkipRows(count);
}

int FakeTree::Break() {
    Record("Break");
    MaybeFail("Break");
    return SQLRowSource::Break();
}

void FakeTree::Close() {
    Record("Close");
    MaybeFail("Close");
}

void FakeTree::DoPrepare(SQLRSPrepareContext *context) {
    // Logged as "Prepare", without the Do, and failAt must use that same name.
    Record("Prepare", std::to_string(context->modeFlags));
    MaybeFail("Prepare");
}

int FakeTree::DoGetNumCols() {
    return static_cast<int>(statement_.columns.size());
}

const SQLColumnDescriptor *FakeTree::DoGetColumnDescriptor(int column) {
    return &descriptors_[column];
}

SQLValueStore *FakeTree::DoGetValueStoreAddr(int column) {
    // The address stays the same for the tree's lifetime; each fetched row overwrites the
    // contents.
    return &stores_[column];
}

int FakeTree::DoFetch() {
    if (next_ >= statement_.rows.size()) return 0;
    const std::vector<Value> &row = statement_.rows[next_++];
    // Bounded by both sizes: extra values in a row are ignored, and a row shorter than the column
    // list leaves the remaining stores as they were.
    for (size_t i = 0; i < row.size() && i < statement_.columns.size(); ++i)
        row[i].Store(stores_[i]);
    return 1;
}

int FakeTree::DoSkipRows(int count) {
    // next_ does not pass the row count, so this cannot wrap. With 5 rows, next_ at 3 and a count
    // of 4, 2 rows are left and the answer is 2.
    const size_t left = statement_.rows.size() - next_;
    const size_t skipped = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
    next_ += skipped;
    return static_cast<int>(skipped);
}

void FakeTree::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "FakeTree(" << number_ << (retryParameter_ != nullptr ? ",retry" : "") << ")";
    trace.EndLine();
}

void FakeTree::DoAccept(SQLVisitor *visitor) {
    visitor->PushRowSource(this);
}

// ---------------------------------------------------------------- the logical root

FakeNode::FakeNode(const Statement &statement, SQLParseInfo *parseInfo)
    : statement_(statement), parseInfo_(parseInfo) {
    for (const Column &column : statement_.columns)
        descriptors_.emplace_back(column.name.c_str(), column.type, column.length, 0,
                                  SQLColumnDescriptor::kSchemaKind, SQLColumnDescriptor::kNullable,
                                  1);
}

// No filter is built: the restart is done by FakeTree::Exec, which skips the rows already
// delivered.
SQLVTNode *FakeNode::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    return this;
}

SQLRowSource *FakeNode::DoCreateRS() {
    // Thrown before a tree exists, so nothing is logged and no tree is counted; failForeign is not
    // looked at here.
    if (statement_.failAt == "CreateRS") throw SQLException("QP999", 213, "CreateRS failed");
    // Marks the language as used only when a tree is built, whereas multiLanguage marks it during
    // Parse.
    if (statement_.treeDependsOnLanguage) parseInfo_->dataLanguageUsed = 1;
    const SQLParameter *retryParameter = nullptr;
    // Retry data alone is not enough: until the switch is activated, the tree gets no retry
    // parameter and starts at the first row.
    if (parseInfo_->retrySwitch.activated && parseInfo_->GetRetrySpecs() != nullptr) {
        parseInfo_->GetRetrySpecs()->First();
        retryParameter = parseInfo_->GetRetrySpecs()->Current()->parameter;
    }
    const SQLParameter *compnr =
        parseInfo_->IsCompnrParameterUsed() ? parseInfo_->GetCompnrParameter() : nullptr;
    FakeTree *tree =
        new FakeTree(statement_, compnr, parseInfo_->GetDataLanguageParameter(), retryParameter);
    tree->ReadPseudoParameters(parseInfo_->GetCurrentDateParameter(),
                               parseInfo_->GetCurrentTimestampParameter(),
                               parseInfo_->GetUpdateTimeParameter());
    return tree;
}

const SQLColumnDescriptor *FakeNode::GetColumnDescriptor(int position) {
    return &descriptors_[position];
}

int FakeNode::GetNumCols() {
    return static_cast<int>(descriptors_.size());
}

// The layout of every logical node, which ends its last line itself.
void FakeNode::Print() {
    SQLVTPrintOpen("FakeNode");
    SQLVTPrintField("Rows", static_cast<int32_t>(statement_.rows.size()));
    SQLVTPrintClose();
}

}  // namespace sqlfake
