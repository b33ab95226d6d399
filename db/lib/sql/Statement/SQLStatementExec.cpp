// The execution core of a statement: the values Exec loads into the parse tree, the key of the
// execution tree a run needs, reuse, the execution-tree cache and the building of new trees.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/Common/SQLSetSize.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLExecTree.h"
#include "db/lib/sql/RowSource/SQLForgetKeptRowsVisitor.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/Schema/SQLRolesCache.h"
#include "db/lib/sql/Statement/SQLExecTreeKey.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParsedStatement.h"
#include "db/lib/sql/Statement/SQLRSLookupColDescsVisitor.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "db/lib/sql/Statement/SQLStatementParameter.h"
#include "dbclient/c_logon.h"
#include "platform/al_date.h"
#include "platform/al_user.h"

namespace {

constexpr int kCacheTrace = 0x40;
constexpr int kTreeDumpTrace = 0x2 | 0x100;
constexpr int kParameterTrace = 0x800;

// -1 until the first build of the process reads DELETE_VTREE, then 0 or 1.
int g_deleteVTree = -1;

// Whether logical trees are deleted once an execution tree was built from them: DELETE_VTREE
// set to exactly "1" when the first build of the process asks.
int DeleteVTreeAfterBuild() {
    if (g_deleteVTree == -1) {
        const char *value = std::getenv("DELETE_VTREE");
        g_deleteVTree = value != nullptr && std::strcmp(value, "1") == 0 ? 1 : 0;
    }
    return g_deleteVTree;
}

// -1 until the first build of the process reads ZDB_SQL_NO_PUSHDOWN, then 0 or 1.
int g_noPushDown = -1;

// Whether execution trees are used as built, without the optimiser: filters, projections and
// sorts are then evaluated in the library instead of being handed to the drivers. A switch for
// tests that compare both ways: ZDB_SQL_NO_PUSHDOWN set to exactly "1" when the first build of
// the process asks.
int SkipOptimizer() {
    if (g_noPushDown == -1) {
        const char *value = std::getenv("ZDB_SQL_NO_PUSHDOWN");
        g_noPushDown = value != nullptr && std::strcmp(value, "1") == 0 ? 1 : 0;
    }
    return g_noPushDown;
}

}  // namespace

int SQLStatement::LoadExecValues(int compnr) {
    int unbound = 0;
    for (int i = 0; i < parameterCount_; ++i) {
        const SQLStatementParameter &slot = parameters_[i];
        if (slot.bound) continue;
        String message;
        if (slot.name != nullptr) {
            message += "Parameter '";
            message += slot.name;
            message += "' not bound before exec";
        } else {
            message += "Parameter number ";
            message += SQLUtil::IntToText(i + 1);
            message += " not bound before exec";
        }
        diagnostics_.Add("HYS05", 0, message, 0);
        unbound = 1;
    }
    if (unbound) return -1;

    SQLTraceStream &trace = SQLTraceStream::Instance();
    for (int i = 0; i < parameterCount_; ++i) {
        SQLStatementParameter &slot = parameters_[i];
        if (trace.Flags() & kParameterTrace) {
            trace << "   Parameter[" << i << "]: ";
            slot.value.GetValue().Print();
            trace.EndLine();
        }
        slot.definition->SetValue(slot.value.GetValue());
    }

    auto invalidCompnr = [&](const char *valueText) {
        String message("Invalid company number ");
        message += valueText;
        diagnostics_.Add("HYS00", 0, message, 0);
        return -1;
    };
    if (compnr < 0 || compnr > 999) return invalidCompnr(SQLUtil::IntToText(compnr));
    for (int i = 0; i < tableCompnrParameters_->Count(); ++i) {
        const SQLParameter *parameter = (*tableCompnrParameters_)[i];
        // A NULL company number names no company: the integer under it is stale.
        if (parameter->IsNull()) return invalidCompnr("NULL");
        const int value = parameter->GetInteger();
        if (value < 0 || value > 999) return invalidCompnr(SQLUtil::IntToText(value));
    }

    SQLParseInfo &info = parsed_->parseInfo;
    if (compnrParameter_ != nullptr) compnrParameter_->SetInteger(compnr);
    dataLanguageParameter_->SetInteger(get_data_language());
    if (SQLParameter *today = info.GetCurrentDateParameter()) today->SetDate(date_num_today());
    if (SQLParameter *now = info.GetCurrentTimestampParameter())
        now->SetTimestamp(SQLWallClockSeconds());
    if (SQLParameter *sessionStart = info.GetUpdateTimeParameter())
        sessionStart->SetTimestamp(static_cast<int64_t>(get_session_time(sessionId_)));

    position_ = 1;
    retryPointKind_ = 1;
    return 0;
}

SQLExecTreeKey *SQLStatement::MakeExecTreeKey(int kind) {
    std::unique_ptr<SQLExecTreeKey> key(new SQLExecTreeKey());
    key->retryValues = kind == 2 ? 1 : 0;
    key->compnr = compnrParameter_ != nullptr ? compnrParameter_->GetInteger() : -1;
    for (int i = 0; i < tableCompnrParameters_->Count(); ++i)
        key->tableCompnrs.Append((*tableCompnrParameters_)[i]->GetInteger());
    key->dataLanguage = dataLanguageParameter_->GetInteger();
    key->languageKind = parsed_->multiLanguage ? 2 : 1;
    return key.release();
}

SQLExecTree *SQLStatement::BuildExecTree(int kind, SQLExecTreeKey *key) {
    if (parsed_->tree == nullptr) {
        // The logical tree went after an earlier build: parse the text again into the same
        // parsed form, which keeps its execution trees.
        state_ = SQL_STMT_SOFT_CLOSED;
        char *taken = text_;
        text_ = nullptr;
        const int reparsed = SoftPrepare(taken, sessionId_, mode_);
        delete[] taken;
        if (reparsed != 0) return nullptr;
    }
    SQLParseInfo &info = parsed_->parseInfo;
    if (hasRetryClause_) retrySwitch_->activated = kind == 2 ? 1 : 0;
    info.dataLanguageUsed = 0;
    SQLExecTree *tree = nullptr;
    {
        const SQLRolesCache::AllRowsScope allRows((parsed_->mode & SQL_PARSE_ALL_ROWS) != 0);
        tree = parsed_->tree->CreateExecTree();
    }
    key->treeLanguage = info.dataLanguageUsed ? 2 : 1;
    try {
        SQLRSLookupColDescsVisitor lookup;
        tree->Accept(&lookup);

        if (DeleteVTreeAfterBuild()) {
            delete parsed_->tree;
            parsed_->tree = nullptr;
        }

        SQLTraceStream &trace = SQLTraceStream::Instance();
        // A row source's Print ends its last line itself; only a line left open is ended here.
        auto dumpTree = [&](const char *heading) {
            if ((trace.Flags() & kTreeDumpTrace) == 0) return;
            trace << heading << SQLEndLine;
            tree->Print();
            if (!trace.AtLineStart()) trace.EndLine();
        };
        dumpTree("SQL execution tree before optimization:");
        SQLRSCloner::SetOptimizeClones(!SkipOptimizer());
        if (!SkipOptimizer()) {
            tree = tree->Optimize();
            dumpTree("SQL execution tree after optimization:");
        }
        SQLRSPrepareContext context((parsed_->mode & 0x10) ? 0x10 : 0);
        tree->Prepare(&context);
    } catch (...) {
        delete tree;
        throw;
    }
    return tree;
}

int SQLStatement::ApplyExecSettings() {
    if (parsed_->parseInfo.statementKind == SQL_KIND_QUERY) {
        if (const SQLSetSize *setSize = parsed_->parseInfo.GetSetSize()) {
            const int rows = setSize->GetSize();
            if (rows < 1) {
                String message("Invalid maximum rows value ");
                message += SQLUtil::IntToText(rows);
                diagnostics_.Add("QP050", 0, message, 0);
                return -1;
            }
            execTree_->SetMaxRows(rows);
        }
        if (bufferSize_ >= 0) execTree_->SetBufferSize(bufferSize_);
    }

    // Without a time-out of its own or of the session the deadline is 0 (none): a tree from the
    // cache must not keep the deadline of the execution that ran it before.
    int64_t seconds = timeOut_;
    if (seconds < 0) {
        int sessionDefault = 0;
        const bool none =
            get_default_query_timeout(sessionId_, &sessionDefault) != 0 || sessionDefault <= 0;
        seconds = none ? 0 : sessionDefault;
    }
    int64_t deadline = 0;
    if (seconds != 0) {
        const int64_t now = SQLWallClockSeconds();
        deadline = now < 0 ? 0 : now + seconds;
    }
    execTree_->SetTimeOut(deadline);
    return 0;
}

int SQLStatement::DoExec(int kind, int *nrows) {
    if (nrows != nullptr) *nrows = 0;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    auto traceCache = [&](const char *text) {
        if (trace.Flags() & kCacheTrace) {
            WritePrefix(trace);
            trace << text << SQLEndLine;
        }
    };

    std::unique_ptr<SQLExecTreeKey> key(MakeExecTreeKey(kind));
    if (execTree_ != nullptr) {
        if (key->Matches(*execTreeKey_)) {
            traceCache("Reuse current execution tree.");
        } else {
            traceCache("Cannot reuse current execution tree.");
            if (attached_) {
                // Marked first: a tree that fails to close is given up, not closed again by
                // every later run.
                attached_ = 0;
                try {
                    execTree_->Close();
                } catch (...) {
                    DiscardTree();
                    throw;
                }
            }
            SQLExecTree *tree = execTree_;
            SQLExecTreeKey *treeKey = execTreeKey_;
            execTree_ = nullptr;
            execTreeKey_ = nullptr;
            attached_ = 0;
            parsed_->PutExecTree(tree, treeKey);
        }
    }
    if (execTree_ == nullptr) {
        attached_ = 0;
        SQLExecTree *tree = parsed_->TakeExecTree(key.get());
        if (tree != nullptr) {
            traceCache("Execution tree from cache.");
        } else {
            traceCache("No matching execution tree in cache.");
            tree = BuildExecTree(kind, key.get());
            if (tree == nullptr) return -1;
        }
        execTree_ = tree;
        execTreeKey_ = key.release();
    }

    if (!attached_) {
        execTree_->Attach(sessionId_);
        attached_ = 1;
    }

    int result = ApplyExecSettings();
    if (result == 0) {
        // Rows kept by the previous execution may have changed since.
        SQLForgetKeptRowsVisitor forget;
        execTree_->Accept(&forget);
        const int rows = execTree_->Exec();
        if (nrows != nullptr) *nrows = rows;
        if (parsed_->parseInfo.statementKind != SQL_KIND_QUERY) {
            if (rows == 0) result = 100;
        } else {
            cursorOpen_ = 1;
            if (hasRetryClause_) retrySpecs_->Connect(execTree_);
        }
        state_ = SQL_STMT_EXECUTED;
    }
    if (retryPointKind_ != 3) position_ = 1;
    return result;
}
