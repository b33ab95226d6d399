// A recording host for the tests of the exported SQL functions: host callbacks that note every
// call and serve external variables from a table, a recording classic engine, and prepare steps
// over the fake execution trees (tests/support/sql_fake_tree.h) that add what the fake parser
// leaves out: output variable names of the select items, table.* items, and the names that name
// resolution reports to the where-used callback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/sql_trace_capture.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Legacy/SQLClassicEngine.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "platform/al_resource.h"
#include "support/sql_fake_tree.h"
#include "zdb_sql.h"

namespace sqlhost {

// ---------------------------------------------------------------- statement texts

// What the fake parser adds to a defined text.
struct Extras {
    std::vector<std::string> targets;  // output variable per result column; "" for none
    struct Star {
        std::string table;
        int forUpdate;
    };
    std::vector<Star> stars;           // table.* items
    std::vector<std::string> tables;   // reported to the where-used callback (kind 2)
    std::vector<std::string> columns;  // reported to the where-used callback (kind 3)
};

inline std::map<std::string, Extras> &AllExtras() {
    static std::map<std::string, Extras> extras;
    return extras;
}

// Makes `text` mean `statement` with `extras`; a query without explicit targets gets one output
// variable per column, named ":" + the column's name.
inline void DefineText(const std::string &text, const sqlfake::Statement &statement,
                       Extras extras = Extras()) {
    if (statement.kind == SQL_KIND_QUERY && extras.targets.empty())
        for (const sqlfake::Column &c : statement.columns) extras.targets.push_back(":" + c.name);
    sqlfake::Define(text, statement);
    AllExtras()[text] = extras;
}

inline char *Copy(const std::string &text) {
    char *copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

inline SQLVTNode *ParseWithExtras(const char *text, int mode, SQLParseInfo *info) {
    SQLVTNode *root = sqlfake::kPrepareSteps.parse(text, mode, info);
    const Extras &extras = AllExtras()[text];
    info->NewSelectTargets();
    for (const std::string &name : extras.targets)
        info->AddSelectTarget(0, name.empty() ? nullptr : Copy(name));
    if (!extras.stars.empty()) {
        info->NewSelectStarTables();
        int number = 0;
        for (const Extras::Star &s : extras.stars)
            info->AddSelectStarTable(number++, s.table.c_str(), s.forUpdate);
    }
    return root;
}

// The text being resolved (name resolution gets no text).
inline std::string &ResolvingText() {
    static std::string text;
    return text;
}

inline SQLVTNode *ParseNoting(const char *text, int mode, SQLParseInfo *info) {
    ResolvingText() = text;
    return ParseWithExtras(text, mode, info);
}

inline SQLVTNode *ResolveWithWhereUsed(SQLVTNode *root, SQLParseInfo *info, int flags,
                                       SQLWhereUsedFunc whereUsed) {
    if (whereUsed != nullptr) {
        const Extras &extras = AllExtras()[ResolvingText()];
        for (const std::string &t : extras.tables) whereUsed(t.c_str(), 2);
        for (const std::string &c : extras.columns) whereUsed(c.c_str(), 3);
    }
    return sqlfake::kPrepareSteps.resolveNames(root, info, flags, whereUsed);
}

inline const SQLPrepareSteps kSteps = {ParseNoting, ResolveWithWhereUsed,
                                       sqlfake::kPrepareSteps.checkTree};

// ---------------------------------------------------------------- the host

// A value the host serves for an external variable.
struct HostValue {
    unsigned char type = 3;
    int32_t integer = 0;
    double real = 0;
    std::string text;
    int32_t length = 0;  // for type 6: the text's maximum length
    int result = 0;      // what the get-value callback returns
    bool nullText = false;

    static HostValue Integer(int32_t v) {
        HostValue h;
        h.integer = v;
        return h;
    }
    static HostValue Real(double v) {
        HostValue h;
        h.type = 5;
        h.real = v;
        return h;
    }
    static HostValue Text(const std::string &text, int32_t length) {
        HostValue h;
        h.type = 6;
        h.text = text;
        h.length = length;
        return h;
    }
    static HostValue OfType(unsigned char type) {
        HostValue h;
        h.type = type;
        return h;
    }
};

struct Put {
    sql_extvar var;
    int hostType;
    int length;                  // image length, or the mode of a record
    std::string image;           // the image bytes (empty for a record)
    const void *record;          // the record address of a record put, else null
    std::vector<int32_t> depth;  // the depth block; empty when null
};

struct Host {
    std::vector<std::string> errors;   // "<number>|<text>"
    std::vector<std::string> creates;  // "<name>/<kind>"
    std::vector<std::string> gets;     // "<var>"
    std::vector<Put> puts;
    std::vector<std::string> whereUsed;           // "<name>/<kind>"
    std::map<std::string, sql_extvar> variables;  // by name; missing: not found
    std::map<sql_extvar, HostValue> values;
    std::map<std::string, void *> records;  // record buffer address by table name

    // Puts of ordinary variables only, as "<var>:<hex of the image>:<type>:<depth>".
    std::vector<std::string> ValuePuts() const {
        std::vector<std::string> out;
        for (const Put &p : puts) {
            if (p.record != nullptr || p.depth.empty()) continue;
            std::string hex;
            char b[3];
            for (unsigned char c : p.image) {
                std::snprintf(b, sizeof b, "%02x", c);
                hex += b;
            }
            out.push_back(std::to_string(p.var) + ":" + hex + ":" + std::to_string(p.hostType) +
                          ":" + std::to_string(p.depth[0]) + "," + std::to_string(p.depth[1]) +
                          "," + std::to_string(p.depth[2]));
        }
        return out;
    }
};

inline Host &TheHost() {
    static Host host;
    return host;
}

inline sql_extvar Create(const char *name, unsigned char *kind, void **record, int a, int b) {
    Host &h = TheHost();
    h.creates.push_back(std::string(name) + "/" + std::to_string(*kind) +
                        (a != 0 || b != 0 ? "/extra" : "") +
                        (*kind == 2 ? (record != nullptr ? "" : "/norecord")
                                    : (record == nullptr ? "" : "/record")));
    if (*kind == 2 && record != nullptr && h.records.count(name)) *record = h.records[name];
    auto found = h.variables.find(name);
    return found != h.variables.end() ? found->second : 0;
}

inline int Get(sql_extvar var, void *value, unsigned char *type, int32_t *length) {
    Host &h = TheHost();
    h.gets.push_back(std::to_string(var));
    const HostValue &v = h.values[var];
    *type = v.type;
    if (v.type == 3) std::memcpy(value, &v.integer, sizeof v.integer);
    if (v.type == 5) std::memcpy(value, &v.real, sizeof v.real);
    if (v.type == 6) {
        const char *text = v.nullText ? nullptr : v.text.c_str();
        std::memcpy(value, &text, sizeof text);
        *length = v.length;
    }
    return v.result;
}

inline int PutValue(sql_extvar var, const void *image, int type, int length, int32_t *depth) {
    Put p{var, type, length, "", nullptr, {}};
    if (depth != nullptr) {
        p.image.assign(static_cast<const char *>(image), static_cast<size_t>(length));
        p.depth.assign(depth, depth + 3);
    } else {
        p.record = image;
    }
    TheHost().puts.push_back(p);
    return 0;
}

inline int Error(int number, const char *text) {
    TheHost().errors.push_back(std::to_string(number) + "|" + text);
    return 0;
}

inline int WhereUsed(const char *name, int kind) {
    TheHost().whereUsed.push_back(std::string(name) + "/" + std::to_string(kind));
    return 0;
}

inline sql_func Fn(auto f) {
    return reinterpret_cast<sql_func>(f);
}

// ---------------------------------------------------------------- the classic engine

// A classic engine that notes each call as "<entry>(<arguments>)" and returns `result` (parse: the
// query `query`, or null with zdb_errno `parseErrno`).
struct Classic {
    std::vector<std::string> calls;
    int result = 0;
    QpcQuery *query = reinterpret_cast<QpcQuery *>(0x5000);
    int parseErrno = 0;
};

inline Classic &TheClassic() {
    static Classic classic;
    return classic;
}

inline std::string Q(QpcQuery *q) {
    return q == TheClassic().query ? "q" : "?";
}

inline const SQLClassicEntryPoints kClassic = {
    [](const char *text, int session, int flags) -> QpcQuery * {
        Classic &c = TheClassic();
        c.calls.push_back("parse(" + std::string(text) + "," + std::to_string(session) + "," +
                          std::to_string(flags) + ")");
        if (c.parseErrno != 0) {
            zdb_errno = c.parseErrno;
            return nullptr;
        }
        return c.query;
    },
    [](QpcQuery *q, const char *name, int type, int length, void *) {
        TheClassic().calls.push_back("bind(" + Q(q) + "," + name + "," + std::to_string(type) +
                                     "," + std::to_string(length) + ")");
        return TheClassic().result;
    },
    [](QpcQuery *q, int compnr) {
        TheClassic().calls.push_back("exec(" + Q(q) + "," + std::to_string(compnr) + ")");
        return TheClassic().result;
    },
    [](QpcQuery *q) {
        TheClassic().calls.push_back("fetch(" + Q(q) + ")");
        return TheClassic().result;
    },
    [](QpcQuery *q) {
        TheClassic().calls.push_back("break(" + Q(q) + ")");
        return TheClassic().result;
    },
    [](QpcQuery *q) {
        TheClassic().calls.push_back("close(" + Q(q) + ")");
        return TheClassic().result;
    },
    [](QpcQuery *q, int *native, const char **message) {
        TheClassic().calls.push_back("getError(" + Q(q) + ")");
        *native = 77;
        *message = "classic message";
        return TheClassic().result;
    },
    [](QpcQuery *q, const char *name, sql_extvar var) {
        TheClassic().calls.push_back("selectBind(" + Q(q) + "," + name + "," + std::to_string(var) +
                                     ")");
        return TheClassic().result;
    },
    [](QpcQuery *q, int size) {
        TheClassic().calls.push_back("setRdsFull(" + Q(q) + "," + std::to_string(size) + ")");
        return TheClassic().result;
    },
    [](QpcQuery *q, int timeout) {
        TheClassic().calls.push_back("setTimeout(" + Q(q) + "," + std::to_string(timeout) + ")");
        return TheClassic().result;
    },
    [](QpcQuery *q) {
        TheClassic().calls.push_back("retry(" + Q(q) + ")");
        return TheClassic().result;
    },
    [](QpcQuery *q) {
        TheClassic().calls.push_back("saveRpoint(" + Q(q) + ")");
        return TheClassic().result;
    },
    [](QpcQuery *q) {
        TheClassic().calls.push_back("actionType(" + Q(q) + ")");
        return TheClassic().result;
    },
    [](QpcQuery *q) {
        TheClassic().calls.push_back("withRpoint(" + Q(q) + ")");
        return TheClassic().result;
    },
    [](sql_func, int code) -> sql_func {
        TheClassic().calls.push_back("initFunc(" + std::to_string(code) + ")");
        return nullptr;
    },
};

// ---------------------------------------------------------------- fixture

// The development tools count as newest, so that statements run on the SQL engine.
class NewestTools : public ::testing::Environment {
    void SetUp() override {
        al_register_resource_table(al_general_resources());
        ASSERT_EQ(al_set_resource("pacc", "Install", 0), 0);
    }
};

// Each test starts with an empty recording host installed in all five slots, the recording
// classic engine, the fake prepare steps and an empty statement cache; the previous callbacks and
// engine are put back afterwards.
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sqlfake::Reset();
        AllExtras().clear();
        SQLStatement::DestroyStatementCache();
        TheHost() = Host();
        TheClassic() = Classic();
        previousClassic_ = SQLSetClassicEngine(&kClassic);
        previousSteps_ = SQLSetPrepareSteps(&kSteps);
        saved_[0] = sql_init_func(SQL_FUNC_CRT_EXTVAR, Fn(Create));
        saved_[1] = sql_init_func(SQL_FUNC_GET_EXTVAR, Fn(Get));
        saved_[2] = sql_init_func(SQL_FUNC_PUT_EXTVAR, Fn(PutValue));
        saved_[3] = sql_init_func(SQL_FUNC_ERROR, Fn(Error));
        saved_[4] = sql_init_func(SQL_WHERE_USED, Fn(WhereUsed));
        TheClassic().calls.clear();
        zdb_errno = 0;
    }
    void TearDown() override {
        sql_init_func(SQL_FUNC_CRT_EXTVAR, saved_[0]);
        sql_init_func(SQL_FUNC_GET_EXTVAR, saved_[1]);
        sql_init_func(SQL_FUNC_PUT_EXTVAR, saved_[2]);
        sql_init_func(SQL_FUNC_ERROR, saved_[3]);
        sql_init_func(SQL_WHERE_USED, saved_[4]);
        SQLSetPrepareSteps(previousSteps_ == &kSteps ? nullptr : previousSteps_);
        SQLSetClassicEngine(previousClassic_ == &kClassic ? nullptr : previousClassic_);
        SQLStatement::DestroyStatementCache();
    }

    // The message and native error sql_get_error gives, as "<native>|<message>".
    static std::string ErrorOf(SQLClassicHandle *h) {
        int native = -1;
        const char *message = nullptr;
        if (sql_get_error(h, &native, &message) != 0) return "<invalid>";
        return std::to_string(native) + "|" + message;
    }

  private:
    const SQLClassicEntryPoints *previousClassic_ = nullptr;
    const SQLPrepareSteps *previousSteps_ = nullptr;
    sql_func saved_[5] = {};
};

using TraceCapture = zdbtest::SqlTraceCapture;

}  // namespace sqlhost
