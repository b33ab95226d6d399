#include "servers/driver/driver_sql_tree.h"

namespace driver {

namespace {

// Deeper trees than this are refused, so that a hostile token string cannot exhaust the stack.
constexpr int kMaxDepth = 256;

class TreeReader {
  public:
    explicit TreeReader(const std::string &tokens) : r_(tokens) {}

    TreeError read(std::unique_ptr<RsNode> *root, std::string *why) {
        TreeError e = row_source(root, 0);
        if (e == TreeError::kNone && !r_.at_end())
            e = fail(TreeError::kMalformed, "bytes after the end of the statement");
        *why = why_;
        return e;
    }

  private:
    TreeError fail(TreeError e, const std::string &why) {
        if (why_.empty()) why_ = why;
        return e;
    }
    TreeError malformed(const std::string &what) {
        return fail(TreeError::kMalformed, "the token string is malformed at byte " +
                                               std::to_string(r_.position()) + ": " + what);
    }

    TreeError row_source(std::unique_ptr<RsNode> *out, int depth) {
        if (depth > kMaxDepth) return malformed("row sources nested too deep");
        uint16_t code = 0;
        if (!r_.token(&code)) return malformed("a row source token is missing");
        auto node = std::make_unique<RsNode>();
        node->token = code;
        switch (code) {
            case kTokRsTable: {
                const TreeError e = table_scan(*node);
                if (e != TreeError::kNone) return e;
                break;
            }
            default:
                return fail(TreeError::kNotServed,
                            "token " + std::to_string(code) + " is not served by this driver");
        }
        *out = std::move(node);
        return TreeError::kNone;
    }

    TreeError table_scan(RsNode &n) {
        std::string name;
        if (!r_.memory(&name)) return malformed("the table scan's name is missing");
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
        if (name.empty()) return malformed("the table scan names no table");
        n.table = name;
        if (!r_.bs2(&n.company)) return malformed("the table scan's company is missing");
        uint16_t hints = 0;
        if (!r_.token(&hints)) return malformed("the table scan's index hints are missing");
        if (hints == kTokNoIndexHints) return TreeError::kNone;
        if (hints != kTokIndexHints)
            return malformed("index hints of token " + std::to_string(hints));
        uint8_t count = 0;
        if (!r_.bs1(&count)) return malformed("the index hint count is missing");
        for (unsigned i = 0; i < count; ++i) {
            uint8_t index = 0;
            if (!r_.bs1(&index)) return malformed("an index hint is missing");
            n.indexes.push_back(index);
        }
        if (!r_.token(&n.order)) return malformed("the index hints' order is missing");
        if (n.order != kTokNull && n.order != kTokAscending && n.order != kTokDescending)
            return malformed("index hint order " + std::to_string(n.order));
        return TreeError::kNone;
    }

    TokenReader r_;
    std::string why_;
};

}  // namespace

TreeError read_query_tree(const std::string &tokens, std::unique_ptr<RsNode> *root,
                          std::string *why) {
    TreeReader reader(tokens);
    return reader.read(root, why);
}

void scanned_tables(const RsNode &root, std::vector<const RsNode *> *scans) {
    if (root.token == kTokRsTable) scans->push_back(&root);
    for (const auto &input : root.inputs) scanned_tables(*input, scans);
}

}  // namespace driver
