// The grammar-aware fuzzing of SQL statements: a production table that mirrors the SQL grammar,
// a generator that writes statements from it (at random, or one per production alternative for a
// seed corpus) and mutates them token by token and byte by byte, and the parse modes a fuzz run
// goes through. Used by the parser's own sweep and by the run that executes what it parses
// against our driver.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "zdb_sql.h"

namespace sqlfuzz {

// The grammar's productions by left side: each alternative is a list of symbols, a symbol that
// is a left side of the table being a nonterminal and any other a terminal. Terminals in upper
// case without quotes are the scanner's token classes (names split into the sample dictionary's
// TABLE, ALIAS and COLUMN; date and timestamp strings into DATE_STRING and TIMESTAMP_STRING),
// which Terminal() writes out; the empty helper rules of the grammar (select_start and the like)
// are left out, their productions written inline.
using Productions = std::map<std::string, std::vector<std::vector<std::string>>>;

inline std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > at) words.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return words;
}

inline const Productions &Grammar() {
    static const Productions grammar = [] {
        const std::vector<std::pair<const char *, std::vector<const char *>>> rules = {
            {"statement", {"query_statement", "delete_statement", "update_statement"}},
            {"query_statement", {"query_expression order_by_clause as_set_clause hint_clause"}},
            {"delete_statement", {"DELETE FROM table_spec where_clause"}},
            {"update_statement", {"UPDATE table_spec SET set_clause_list where_clause"}},
            {"order_by_clause", {"ORDER BY sort_spec_list retry_clause", ""}},
            {"sort_spec_list", {"sort_spec", "sort_spec_list , sort_spec"}},
            {"sort_spec",
             {"column_identifier ordering", "compnr_identifier ordering",
              "unsigned_integer ordering"}},
            {"ordering", {"ASC", "DESC", ""}},
            {"retry_clause", {"WITH RETRY repeat_last_row", ""}},
            {"repeat_last_row", {"REPEAT LAST ROW", ""}},
            {"as_set_clause",
             {"AS SET WITH set_size ROWS", "AS PREPARED SET prepared_set_size", ""}},
            {"prepared_set_size", {"WITH set_size ROWS", ""}},
            {"set_size", {"unsigned_integer", "NAMED_PARAMETER"}},
            {"set_clause_list", {"set_clause", "set_clause_list , set_clause"}},
            {"set_clause", {"column_identifier = set_value"}},
            {"set_value",
             {"parameter", "date_function", "date_literal", "timestamp_literal", "signed_integer",
              "signed_real", "string_literal", "HEX_LITERAL", "EMPTY", "QUALIFIED_IDENTIFIER"}},
            {"subhint_clause", {"SUBHINT hint_list", ""}},
            {"hint_clause", {"HINT hint_list", ""}},
            {"hint_list", {"hint", "hint AND hint_list"}},
            {"hint",
             {"USE INDEX index_number_list ON simple_name index_order", "ALL ROWS", "FIRST ROWS",
              "ARRAY FETCHING", "NO ARRAY FETCHING", "ARRAY SIZE unsigned_integer",
              "BUFFER unsigned_integer ROWS", "string_literal", "ORDERED", "NO HINTS"}},
            {"index_number_list", {"unsigned_integer", "unsigned_integer , index_number_list"}},
            {"index_order", {"ASC", "DESC", ""}},
            {"query_expression",
             {"query_specification", "query_expression UNION union_all query_specification"}},
            {"query_specification",
             {"SELECT set_quantifier for_update select_list from_clause where_clause "
              "group_by_clause having_clause subhint_clause"}},
            {"union_all", {"ALL", ""}},
            {"set_quantifier", {"DISTINCT", "ALL", ""}},
            {"for_update", {"FOR UPDATE", ""}},
            {"select_list", {"select_item", "select_list , select_item"}},
            {"select_item",
             {"*", "simple_name . *", "value_expression correlation_opt result_parameter",
              "compnr_identifier compnr_alias_opt result_parameter"}},
            {"result_parameter", {"NAMED_PARAMETER", ""}},
            // A query without FROM is the error of most statements (its own case above).
            {"from_clause", {"FROM table_reference_list"}},
            {"table_reference_list", {"table_reference", "table_reference_list , table_reference"}},
            {"table_reference", {"table_spec for_update", "derived_table", "joined_table"}},
            {"derived_table", {"( query_expression ) as_opt simple_name"}},
            {"joined_table",
             {"table_reference join_type JOIN table_reference ON join_condition",
              "( joined_table )"}},
            {"join_type", {"LEFT outer_opt", "RIGHT outer_opt", "FULL outer_opt", "inner_opt"}},
            {"outer_opt", {"OUTER", ""}},
            {"inner_opt", {"INNER", ""}},
            {"table_spec", {"TABLE correlation_opt"}},
            {"correlation_opt", {"as_opt simple_name", ""}},
            {"compnr_alias_opt", {"as_opt simple_name", "as_opt COMPNR_COLUMN", ""}},
            {"as_opt", {"AS", ""}},
            {"where_clause", {"WHERE search_condition", ""}},
            {"group_by_clause", {"GROUP BY grouping_column_list", ""}},
            {"grouping_column_list", {"grouping_column", "grouping_column_list , grouping_column"}},
            {"grouping_column", {"column_identifier", "compnr_identifier"}},
            {"having_clause", {"HAVING having_condition", ""}},
            {"having_condition",
             {"predicate", "having_condition AND having_condition",
              "having_condition OR having_condition", "NOT having_condition",
              "( having_condition )"}},
            {"join_condition",
             {"predicate", "compnr_join_predicate", "join_condition AND join_condition",
              "join_condition OR join_condition", "NOT join_condition", "( join_condition )"}},
            {"search_condition",
             {"predicate", "compnr_join_predicate", "where_predicate",
              "search_condition AND search_condition", "search_condition OR search_condition",
              "NOT search_condition", "( search_condition )"}},
            {"predicate",
             {"row_value_constructor comp_op row_value_constructor",
              "row_value_constructor hash_comp_op row_value_constructor",
              "row_value_constructor not_opt BETWEEN row_value_constructor AND "
              "row_value_constructor",
              "row_value_constructor not_opt INRANGE row_value_constructor AND "
              "row_value_constructor",
              "row_value_constructor not_opt ALIKE like_pattern escape_clause",
              "row_value_constructor not_opt REGEXP_LIKE like_pattern",
              "row_value_constructor not_opt LIKE like_pattern escape_clause",
              "EXISTS ( query_expression hint_clause )",
              "row_value_constructor not_opt IN ( query_expression hint_clause )",
              "row_value_constructor not_opt IN ( in_value_list )",
              "row_value_constructor IS not_opt NULL"}},
            {"where_predicate",
             {"row_value_constructor refers_from_opt REFERS TO column_identifier path_clause "
              "unref_clause",
              "compnr_identifier = NAMED_PARAMETER", "compnr_identifier = ?",
              "compnr_identifier = unsigned_integer", "compnr_identifier IN ( compnr_list )"}},
            {"compnr_list", {"unsigned_integer", "compnr_list , unsigned_integer"}},
            {"compnr_join_predicate",
             {"compnr_identifier = compnr_identifier", "compnr_identifier = column_identifier"}},
            {"escape_clause", {"ESCAPE string_literal", "ESCAPE parameter", ""}},
            {"comp_op", {"=", "<>", "<", ">", "<=", ">=", "!="}},
            {"hash_comp_op", {"#<", "#>", "#<=", "#>="}},
            {"not_opt", {"NOT", ""}},
            {"refers_from_opt", {"FROM column_identifier", ""}},
            {"path_clause", {"PATH path_list", ""}},
            {"path_list", {"column_identifier", "path_list , column_identifier"}},
            {"unref_clause",
             {"UNREF CLEAR", "UNREF CLEARUNREF", "UNREF SETUNREF", "UNREF SKIP", ""}},
            {"in_value_list", {"value_expression", "in_value_list , value_expression"}},
            {"like_pattern", {"string_literal", "parameter"}},
            {"row_value_constructor", {"value_expression", "{ row_value_list }"}},
            {"row_value_list", {"value_expression", "row_value_list , value_expression"}},
            {"value_expression",
             {"column_identifier",
              "parameter",
              "signed_integer",
              "signed_real",
              "string_literal",
              "HEX_LITERAL",
              "EMPTY",
              "date_literal",
              "timestamp_literal",
              "date_function",
              "value_expression + value_expression",
              "value_expression - value_expression",
              "value_expression * value_expression",
              "value_expression / value_expression",
              "value_expression \\ value_expression",
              "value_expression & value_expression",
              "value_expression || value_expression",
              "( value_expression )",
              "( query_expression hint_clause )",
              "case_expression",
              "ENUM_DESCRIPTION ( column_identifier language_opt )",
              "TEXT_CONTENT ( column_identifier language_opt )",
              "CAST ( value_expression AS cast_target )",
              "EXTRACT ( extract_field FROM value_expression )",
              "ML_ONE_LANG ( column_identifier language_opt )",
              "ML_LANG_OF ( column_identifier language_opt )",
              "ML_CHECK_IN_LANG ( column_identifier language_opt )",
              "string_literal ( value_expression substring_length_opt )",
              "HEX_LITERAL ( value_expression substring_length_opt )",
              "parameter ( value_expression substring_length_opt )",
              "SUBSTRING ( value_expression FROM value_expression substring_for_opt )",
              "column_identifier [ value_expression ]",
              "column_identifier ( argument_list substring_length_opt )",
              "TRIM ( trim_operands )",
              "UPPER ( value_expression )",
              "LOWER ( value_expression )",
              "CONVERT_TZ ( value_expression , value_expression , value_expression )",
              "set_function",
              "INTERVAL sign_opt STRING_LITERAL DAY",
              "INTERVAL sign_opt STRING_LITERAL SECOND"}},
            {"argument_list", {"value_expression", "value_expression , argument_list"}},
            {"trim_operands",
             {"value_expression", "value_expression FROM value_expression",
              "trim_specification trim_character_opt FROM value_expression"}},
            {"extract_field", {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"}},
            {"trim_specification", {"BOTH", "TRAILING", "LEADING"}},
            {"trim_character_opt", {"value_expression", ""}},
            {"case_expression",
             {"CASE value_expression simple_when_list else_clause END",
              "CASE searched_when_list else_clause END",
              "COALESCE ( value_expression , coalesce_argument_list )"}},
            {"simple_when_list", {"simple_when_clause", "simple_when_list simple_when_clause"}},
            {"simple_when_clause", {"WHEN value_expression THEN case_result"}},
            {"coalesce_argument_list",
             {"value_expression", "coalesce_argument_list , value_expression"}},
            {"searched_when_list",
             {"searched_when_clause", "searched_when_list searched_when_clause"}},
            {"searched_when_clause", {"WHEN having_condition THEN case_result"}},
            {"case_result", {"value_expression", "NULL"}},
            {"else_clause", {"ELSE case_result", ""}},
            {"language_opt", {", string_literal", ""}},
            {"substring_for_opt", {"FOR value_expression", ""}},
            {"substring_length_opt", {"; value_expression", ""}},
            {"date_function",
             {"DATE.TO.NUM ( unsigned_integer , unsigned_integer , unsigned_integer )",
              "DATE.NUM ( )", "CURRENT_DATE", "CURRENT_TIMESTAMP"}},
            {"set_function",
             {"COUNT ( * )", "COUNT ( value_expression )", "AVG ( value_expression )",
              "MAX ( value_expression )", "MIN ( value_expression )", "SUM ( value_expression )"}},
            {"parameter", {"?", "NAMED_PARAMETER"}},
            {"cast_target",
             {"CHAR", "CHAR ( unsigned_integer )", "DATE", "INTEGER", "REAL", "RAW", "STRING",
              "TIMESTAMP", "VARCHAR ( unsigned_integer )"}},
            {"column_identifier",
             {"COLUMN", "QUALIFIED_IDENTIFIER", "simple_name . COLUMN",
              "simple_name . QUALIFIED_IDENTIFIER"}},
            {"simple_name", {"TABLE", "ALIAS", "QUOTED_IDENTIFIER"}},
            {"date_literal", {"DATE DATE_STRING"}},
            {"timestamp_literal", {"TIMESTAMP TIMESTAMP_STRING"}},
            {"string_literal", {"STRING_LITERAL", "C_STRING_LITERAL"}},
            {"compnr_identifier",
             {"COMPNR_COLUMN", "QUALIFIED_COMPNR", "simple_name . COMPNR_COLUMN"}},
            {"sign_opt", {"-", ""}},
            {"signed_integer", {"sign_opt unsigned_integer"}},
            {"signed_real", {"sign_opt NUMERIC_LITERAL"}},
            {"unsigned_integer", {"INTEGER_LITERAL"}},
        };
        Productions productions;
        for (const auto &[left, alternatives] : rules)
            for (const char *alternative : alternatives)
                productions[left].push_back(Words(alternative));
        return productions;
    }();
    return grammar;
}

// Writes statements from the productions and mutates them, from one seed.
class Generator {
  public:
    // `ansi`: names of the ansi parse mode; `withoutFrom`: a query specification may leave its
    // FROM clause out (parse flag 0x02 completes it from the select list).
    Generator(unsigned seed, bool ansi, bool withoutFrom = false)
        : random_(seed), ansi_(ansi), withoutFrom_(withoutFrom) {
        // The depth of each symbol's shallowest derivation, to close the tree off when deep.
        bool changed = true;
        while (changed) {
            changed = false;
            for (const auto &[left, alternatives] : Grammar()) {
                for (const std::vector<std::string> &alternative : alternatives) {
                    int depth = 0;
                    for (const std::string &symbol : alternative)
                        depth = std::max(depth, Depth(symbol));
                    if (depth < 1000 &&
                        (!shallowest_.count(left) || depth + 1 < shallowest_[left])) {
                        shallowest_[left] = depth + 1;
                        changed = true;
                    }
                }
            }
        }
    }

    // A statement of the grammar as tokens, its derivation at most about `depth` deep.
    std::vector<std::string> Statement(int depth) {
        table_ = OneOf({"tccom001", "tccom011"});
        std::vector<std::string> tokens;
        Expand("statement", depth, tokens);
        return tokens;
    }

    // The seed corpus: one statement per alternative of every production (in the table's order),
    // each derived along the shortest way from "statement" to the production's left side, that
    // alternative taken there and the rest of the derivation at most about `depth` deep.
    std::vector<std::vector<std::string>> EveryProduction(int depth) {
        // How each symbol is first reached from "statement": its parent and the parent's
        // alternative that holds it (breadth first, so the way is a shortest one).
        std::map<std::string, std::pair<std::string, size_t>> reached;
        std::vector<std::string> queue = {"statement"};
        reached["statement"] = {"", 0};
        for (size_t at = 0; at < queue.size(); ++at) {
            const auto found = Grammar().find(queue[at]);
            if (found == Grammar().end()) continue;
            for (size_t i = 0; i < found->second.size(); ++i)
                for (const std::string &symbol : found->second[i])
                    if (Grammar().count(symbol) && !reached.count(symbol)) {
                        reached[symbol] = {queue[at], i};
                        queue.push_back(symbol);
                    }
        }
        std::vector<std::vector<std::string>> corpus;
        for (const auto &[left, alternatives] : Grammar()) {
            if (!reached.count(left)) continue;
            for (size_t i = 0; i < alternatives.size(); ++i) {
                forced_.clear();
                forced_[left] = i;
                for (std::string s = left; !reached[s].first.empty(); s = reached[s].first)
                    forced_[reached[s].first] = reached[s].second;
                table_ = OneOf({"tccom001", "tccom011"});
                std::vector<std::string> tokens;
                Expand("statement", depth, tokens);
                corpus.push_back(tokens);
            }
        }
        forced_.clear();
        return corpus;
    }

    // `tokens` with one to three mutations: a token dropped, repeated, swapped with its
    // neighbour, replaced by a token of the dialect, or the statement cut short.
    std::vector<std::string> Mutate(std::vector<std::string> tokens) {
        const int count = 1 + Pick(3);
        for (int i = 0; i < count && !tokens.empty(); ++i) {
            const size_t at = Pick(static_cast<int>(tokens.size()));
            switch (Pick(5)) {
                case 0:
                    tokens.erase(tokens.begin() + at);
                    break;
                case 1:
                    tokens.insert(tokens.begin() + at, tokens[at]);
                    break;
                case 2:
                    if (at + 1 < tokens.size()) std::swap(tokens[at], tokens[at + 1]);
                    break;
                case 3:
                    tokens[at] = AnyToken();
                    break;
                default:
                    tokens.resize(at);
                    break;
            }
        }
        return tokens;
    }

    // `text` with one to three changes of its bytes: a byte dropped, repeated, replaced or
    // inserted (quotes, brackets, backslashes, line breaks, digits, bytes above 127 and controls
    // among them), a stretch repeated, or the text cut in the middle of a token.
    std::string MutateBytes(std::string text) {
        static const char kBytes[] = "'\"()[]{},.;:?*\\\n\t -+&|#<>=09aZ_\x01\x7f\x80\xc3\xff";
        const int count = 1 + Pick(3);
        for (int i = 0; i < count && !text.empty(); ++i) {
            const size_t at = Pick(static_cast<int>(text.size()));
            const char byte = kBytes[Pick(static_cast<int>(sizeof kBytes - 1))];
            switch (Pick(6)) {
                case 0:
                    text.erase(at, 1);
                    break;
                case 1:
                    text.insert(at, 1, text[at]);
                    break;
                case 2:
                    text[at] = byte;
                    break;
                case 3:
                    text.insert(at, 1, byte);
                    break;
                case 4:
                    text.insert(at, text.substr(at, 1 + Pick(8)));
                    break;
                default:
                    text.resize(at);
                    break;
            }
        }
        return text;
    }

  private:
    int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    int Depth(const std::string &symbol) {
        if (!Grammar().count(symbol)) return 0;
        const auto found = shallowest_.find(symbol);
        return found == shallowest_.end() ? 1000 : found->second;
    }

    void Expand(const std::string &symbol, int depth, std::vector<std::string> &tokens) {
        if (symbol == "from_clause" && withoutFrom_ && Pick(2) == 0) return;
        const auto found = Grammar().find(symbol);
        if (found == Grammar().end()) {
            tokens.push_back(Terminal(symbol));
            return;
        }
        const std::vector<std::vector<std::string>> &alternatives = found->second;
        // A choice forced for the seed corpus is taken once, whatever the depth.
        const auto forced = forced_.find(symbol);
        if (forced != forced_.end()) {
            const size_t choice = forced->second;
            forced_.erase(forced);
            for (const std::string &s : alternatives[choice]) Expand(s, depth - 1, tokens);
            return;
        }
        std::vector<size_t> usable;
        for (size_t i = 0; i < alternatives.size(); ++i) {
            int need = 0;
            for (const std::string &s : alternatives[i]) need = std::max(need, Depth(s));
            if (need < depth) usable.push_back(i);
        }
        if (usable.empty()) {
            // Too deep: the shallowest alternative closes the derivation.
            size_t best = 0;
            int bestNeed = 1 << 30;
            for (size_t i = 0; i < alternatives.size(); ++i) {
                int need = 0;
                for (const std::string &s : alternatives[i]) need = std::max(need, Depth(s));
                if (need < bestNeed) bestNeed = need, best = i;
            }
            usable.push_back(best);
        }
        for (const std::string &s : alternatives[usable[Pick(static_cast<int>(usable.size()))]])
            Expand(s, depth - 1, tokens);
    }

    std::string OneOf(std::initializer_list<const char *> texts) {
        return *(texts.begin() + Pick(static_cast<int>(texts.size())));
    }

    // A text of the scanner's token class `symbol`, or `symbol` itself (a keyword or operator).
    std::string Terminal(const std::string &symbol) {
        // Names mostly of the statement's own table, so that many statements resolve whole.
        const bool own = Pick(10) != 0;
        if (symbol == "TABLE")
            return own ? table_ : OneOf({"tccom001", "tccom002", "tccom003", "nosuch"});
        if (symbol == "ALIAS") return OneOf({"a", "b", "x"});
        if (symbol == "COLUMN") {
            if (own && table_ == "tccom011") return OneOf({"code", "p1", "p2", "num"});
            if (own) return OneOf({"code", "name", "amount", "status", "created", "nums"});
            return OneOf({"cust", "qty", "order", "note", "descr", "rcd_utc", "nosuch"});
        }
        if (symbol == "QUALIFIED_IDENTIFIER")
            return OneOf(
                {"tccom001.code", "tccom002.cust", "a.code", "b.qty", "tcstat.open", "x.y.z"});
        if (symbol == "QUOTED_IDENTIFIER" && !ansi_) return OneOf({"tccom001", "code"});
        if (symbol == "QUOTED_IDENTIFIER") return OneOf({"\"code\"", "\"tccom001\"", "\"a.b\""});
        if (symbol == "NAMED_PARAMETER") return OneOf({":p", ":n", ":P"});
        if (symbol == "STRING_LITERAL") return OneOf({"'a%'", "'5'", "'ab'", "''", "'x''y'"});
        if (symbol == "C_STRING_LITERAL") return OneOf({"C'a\\x41'", "C'\\x4'", "C'\\'"});
        if (symbol == "HEX_LITERAL") return OneOf({"X'0F'", "X'ABC'"});
        if (symbol == "INTEGER_LITERAL")
            return OneOf({"0", "1", "2", "3", "255", "257", "999", "1000", "2147483647"});
        if (symbol == "NUMERIC_LITERAL") return OneOf({"2.5", "2147483648", "1.0e999", "0.0"});
        if (symbol == "DATE_STRING") return OneOf({"'2024-02-29'", "'2024-02-30'", "'2024/1/1'"});
        if (symbol == "TIMESTAMP_STRING")
            return OneOf(
                {"'2024-01-01 10:00:00'", "'2024-01-01 24:00:00'", "'1969-12-31 23:00:00'"});
        if (symbol == "COMPNR_COLUMN") return ansi_ ? "company_nr" : "_compnr";
        if (symbol == "QUALIFIED_COMPNR") return ansi_ ? "tccom001.company_nr" : "a._compnr";
        return symbol;
    }

    // Any token of the dialect: a terminal of some production, written out.
    std::string AnyToken() {
        const auto &grammar = Grammar();
        auto rule = grammar.begin();
        std::advance(rule, Pick(static_cast<int>(grammar.size())));
        const auto &alternative = rule->second[Pick(static_cast<int>(rule->second.size()))];
        for (const std::string &symbol : alternative)
            if (!grammar.count(symbol)) return Terminal(symbol);
        return OneOf({"(", ")", ",", "SELECT", "FROM", "WHERE", "'a'", "1"});
    }

    std::mt19937 random_;
    bool ansi_;
    bool withoutFrom_;
    std::string table_;  // the table most names of the statement belong to
    std::map<std::string, int> shallowest_;
    std::map<std::string, size_t> forced_;  // alternatives EveryProduction forces, by left side
};

inline std::string Joined(const std::vector<std::string> &tokens) {
    std::string text;
    for (const std::string &token : tokens) text += (text.empty() ? "" : " ") + token;
    return text;
}

// The parse flags a fuzzed statement is prepared under, in turn: the default and the ansi mode,
// a repeated FROM table dropped, FROM completed from the select list (with statements that leave
// it out), the clear/unref node, UTC timestamps, array elements as select items, and all at once.
constexpr int kFuzzModes[] = {0,
                              SQL_PARSE_ANSI,
                              SQL_PARSE_DROP_REPEATED_TABLES,
                              SQL_PARSE_FROM_OPTIONAL,
                              SQL_PARSE_CLEAR_UNREF,
                              SQL_PARSE_UTC_TIMESTAMPS,
                              SQL_PARSE_ARRAY_ELEMENT_ITEMS,
                              SQL_PARSE_DROP_REPEATED_TABLES | SQL_PARSE_FROM_OPTIONAL |
                                  SQL_PARSE_CLEAR_UNREF | SQL_PARSE_UTC_TIMESTAMPS |
                                  SQL_PARSE_ANSI};

// The flags of sql_parse for the parse flags `mode`, as far as it has them: its preparation mode
// always holds the clear/unref bit, and has no UTC or array-element bit.
inline int LibraryFlags(int mode) {
    return (mode & SQL_PARSE_DROP_REPEATED_TABLES ? SQL_PARSE_MODE_1 : 0) |
           (mode & SQL_PARSE_FROM_OPTIONAL ? SQL_PARSE_MODE_2 : 0) |
           (mode & SQL_PARSE_ANSI ? SQL_PARSE_MODE_10 : 0);
}

}  // namespace sqlfuzz
