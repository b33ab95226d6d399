#include "db/lib/sql/Common/SQLTextReader.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLOutOfMemory.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

constexpr const char *kTextsTable = "zttxt010";
// Prepare mode of the reader's tree.
constexpr int kPrepareMode = 0x10;
// Result column of the text line (after the sequence number).
constexpr int kTextResultColumn = 1;

// The tree of row sources: fetch, filter on text number and language, projection of (seqe, text),
// sort on seqe.
class RowSources : public SQLTextReaderTreeFactory {
  public:
    SQLExecTree *Build(int company, const SQLTextReaderColumns &columns, SQLParameter *textNumber,
                       SQLParameter *language) override;
    // The tree's close is its detach pass: it leaves the tree ready to be attached again.
    void Detach(SQLExecTree *tree) override { tree->Close(); }
};

// (column = parameter) over the columns of the fetch.
SQLRSSCSearchCond *EqualsParameter(const SQLSchema &schema, int column, SQLParameter *parameter) {
    auto left = std::make_unique<pSQLRSSCValueExprList>();
    auto right = std::make_unique<pSQLRSSCValueExprList>();
    auto columnRef =
        std::make_unique<SQLRSSCColumnRef>(schema.GetColumnDescriptor(column), 0, column);
    left->Append(columnRef.get());
    columnRef.release();
    auto parameterRef = std::make_unique<SQLRSSCParameterRef>(parameter);
    try {
        right->Append(parameterRef.get());
    } catch (...) {
        SQLRSSCDeleteList(left.release());
        throw;
    }
    parameterRef.release();
    try {
        SQLRSSCSearchCond *comparison = new SQLRSSCComparison(left.get(), 0, right.get());
        left.release();
        right.release();
        return comparison;
    } catch (...) {
        SQLRSSCDeleteList(left.release());
        SQLRSSCDeleteList(right.release());
        throw;
    }
}

// Appends a level-0 reference to `column` to the projection.
void ProjectColumn(SQLRSSCValueExprRefPtrList *projection, const SQLSchema &schema, int column) {
    SQLRSSCValueExprRefPtr reference;
    reference.New(new SQLRSSCColumnRef(schema.GetColumnDescriptor(column), 0, column));
    projection->Append(reference);
}

SQLExecTree *RowSources::Build(int company, const SQLTextReaderColumns &columns,
                               SQLParameter *textNumber, SQLParameter *language) {
    SQLSchemaPtr schema = SQLSchema::Lookup(kTextsTable);

    std::unique_ptr<SQLRowSource> fetch(new SQLRSNetFetch(kTextsTable, company, nullptr));

    SQLRSSCSearchCond *byNumber = EqualsParameter(*schema, columns.textNumber, textNumber);
    SQLRSSCSearchCond *byLanguage;
    try {
        byLanguage = EqualsParameter(*schema, columns.language, language);
    } catch (...) {
        delete byNumber;
        throw;
    }
    // Takes both conditions, also when it fails.
    std::unique_ptr<SQLRSSCSearchCond> condition(new SQLRSSCAnd(byNumber, byLanguage));
    std::unique_ptr<SQLRowSource> filter(new SQLRSFilter(fetch.get(), condition.get()));
    fetch.release();
    condition.release();

    auto projection = std::make_unique<SQLRSSCValueExprRefPtrList>();
    ProjectColumn(projection.get(), *schema, columns.sequence);
    ProjectColumn(projection.get(), *schema, columns.text);
    std::unique_ptr<SQLRowSource> project(new SQLRSProject(filter.get(), projection.get(), 0));
    filter.release();
    projection.release();

    auto sortSpec = std::make_unique<SQLSortSpecList>();
    sortSpec->Append(SQLSortSpec{0, -1, 0});
    // The sort owns its child and keys only once it is constructed.
    SQLRowSource *sort = new SQLRSSort(project.get(), sortSpec.get(), 1);
    project.release();
    sortSpec.release();
    return sort;
}

RowSources g_rowSourceFactory;
SQLTextReaderTreeFactory *g_factory = &g_rowSourceFactory;

SQLTextReader *g_reader = nullptr;

// Column positions of the texts table, found once per process.
bool g_columnsKnown = false;
SQLTextReaderColumns g_columns;

const SQLTextReaderColumns &TextsTableColumns() {
    if (g_columnsKnown) return g_columns;
    SQLSchemaPtr schema = SQLSchema::Lookup(kTextsTable);
    SQLTextReaderColumns found{schema->FindColumn("ctxt"), schema->FindColumn("clan"),
                               schema->FindColumn("seqe"), schema->FindColumn("text")};
    // A dictionary without one of them cannot serve texts.
    if (found.textNumber < 0 || found.language < 0 || found.sequence < 0 || found.text < 0)
        throw SQLExVorn();
    g_columns = found;
    g_columnsKnown = true;
    return g_columns;
}

void DestroyAtUnload() {
    SQLTextReader::Destroy();
}

// The reader goes first at unload, before the schemas its tree refers to.
const int g_unloadStepRegistered = SQLRegisterUnloadStep(SQL_UNLOAD_TEXT_READER, DestroyAtUnload);

}  // namespace

SQLTextReader::SQLTextReader()
    : tree_(nullptr),
      treeFactory_(nullptr),
      company_(-1),
      attachedSession_(0),
      textNumber_(nullptr),
      language_(nullptr),
      textColumn_(nullptr) {}

SQLTextReader::~SQLTextReader() {
    delete tree_;
    delete textNumber_;
    delete language_;
}

SQLTextReader &SQLTextReader::Instance() {
    if (g_reader == nullptr) g_reader = new SQLTextReader();
    return *g_reader;
}

SQLTextReader *SQLTextReader::IfOpen() {
    return g_reader;
}

void SQLTextReader::Destroy() {
    SQLTextReader *reader = g_reader;
    g_reader = nullptr;
    delete reader;
}

SQLTextReaderTreeFactory &SQLTextReader::RowSourceTreeFactory() {
    return g_rowSourceFactory;
}

void SQLTextReader::SetTreeFactory(SQLTextReaderTreeFactory *factory) {
    g_factory = factory != nullptr ? factory : &g_rowSourceFactory;
}

void SQLTextReader::DropTree() {
    delete tree_;
    tree_ = nullptr;
    textColumn_ = nullptr;
    attachedSession_ = 0;
}

void SQLTextReader::Build(int company) {
    const SQLTextReaderColumns &columns = TextsTableColumns();
    // The parameters outlive the trees that refer to them.
    if (textNumber_ == nullptr) textNumber_ = new SQLParameter(ZSQL_INTEGER);
    if (language_ == nullptr) language_ = new SQLParameter(ZSQL_STRING);
    textNumber_->SetType(ZSQL_INTEGER);
    language_->SetType(ZSQL_STRING);
    language_->SetCount(1);

    SQLTextReaderTreeFactory *factory = g_factory;
    std::unique_ptr<SQLExecTree> tree(factory->Build(company, columns, textNumber_, language_));
    SQLRSPrepareContext context(kPrepareMode);
    tree->Prepare(&context);
    textColumn_ = tree->GetValueStoreAddr(kTextResultColumn);
    tree_ = tree.release();
    treeFactory_ = factory;
    company_ = company;
}

void SQLTextReader::ReadText(int company, int textNumber, char language, int sessionId,
                             SQLValueStore *result) {
    if (tree_ != nullptr && company_ != company) DropTree();
    if (tree_ == nullptr) Build(company);

    if (attachedSession_ != 0 && attachedSession_ != sessionId) Detach();
    if (attachedSession_ == 0) {
        tree_->Attach(sessionId);
        attachedSession_ = sessionId;
    }

    textNumber_->SetInteger(textNumber);
    language_->SetString(&language, 1);

    try {
        tree_->Exec();
        Collect(result);
    } catch (...) {
        // The error of the read is the one to report, not a failing break after it.
        try {
            tree_->Break();
        } catch (...) {
        }
        throw;
    }
    tree_->Break();
}

void SQLTextReader::Collect(SQLValueStore *result) {
    if (!tree_->Fetch()) {
        result->SetType(ZSQL_STRING);
        result->SetNull();
        return;
    }
    // The first line as it is, blanks and all; a line without a value adds nothing.
    int haveText = 0;
    do {
        if (textColumn_->IsNull()) continue;
        if (haveText) {
            result->AppendBytes(textColumn_->GetString(), textColumn_->GetLength());
        } else {
            result->SetString(textColumn_->GetLength(), textColumn_->GetString());
            haveText = 1;
        }
    } while (tree_->Fetch());
    if (!haveText) {
        result->SetType(ZSQL_STRING);
        result->SetNull();
        return;
    }
    result->TrimTrailingBlanks();
}

void SQLTextReader::Detach() {
    if (attachedSession_ == 0) return;
    if (tree_ != nullptr) treeFactory_->Detach(tree_);
    attachedSession_ = 0;
}
