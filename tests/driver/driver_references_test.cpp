// The reference work our driver does for the entries that hand it over, spoken to in raw request
// bytes: it asks once for the dictionaries the work reaches and refuses the batch when they do not
// come, refuses references it cannot follow with a clear reply and goes on serving, and follows a
// table's references to itself down a whole chain.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "servers/driver/driver_codes.h"
#include "support/driver_database.h"
#include "support/khu_root.h"
#include "support/raw_driver.h"

using namespace zdbtest;

namespace {

constexpr uint32_t kInsert = 1, kCounterChange = 5, kDeleteWithWork = 6;
// Row flags: the parents' and the children's work is the driver's.
constexpr uint32_t kWorkHere = 0x300000;
// Reference flags: checked always, cascade on update and delete; restricted on both.
constexpr uint16_t kCascade = (2 << 5) | (2 << 2) | 1, kRestricted = (1 << 5) | (1 << 2) | 1;

struct Reference {
    std::string from, to;
    uint16_t flags;
};

// DD_INFO_TABLE with the references of other tables to this one (`actions`: their referencing
// columns) and the table's own references.
std::string dd_info_refs(uint32_t session, const std::string &name,
                         const std::vector<Column> &columns, const std::vector<Key> &keys,
                         const std::vector<Reference> &actions,
                         const std::vector<Reference> &references, uint16_t reference_flags = 0) {
    Bytes b;
    std::string name9 = name;
    name9.resize(9, '\0');
    b.u8(DRV_DD_INFO_TABLE).u32(session).raw(name9);
    b.u16(columns.size()).u16(0).u16(keys.size()).u16(0).u16(1);
    b.u16(actions.size()).u16(references.size()).u16(reference_flags);
    for (const Column &c : columns)
        b.str(c.name).u16(c.size).u16(c.offset).u8(c.type).u16(0).u8(c.depth).u8(0).u8(0);
    for (const Key &k : keys) {
        b.u8(k.number).u8(k.duplicates).u8(1).u16(k.parts.size());
        for (unsigned p : k.parts) b.u16(p);
    }
    for (const Reference &a : actions) b.str(a.from).u16(a.flags);
    for (const Reference &r : references) b.str(r.from).str(r.to).u16(r.flags);
    return b.bytes();
}

std::string be32(int32_t v) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xff);
    return out;
}

// Parents: a code of 6 bytes. Children: an id and the parent's code.
const std::vector<Column> kParent = {{"code", 6, 0, 6, 1}};
const std::vector<Column> kChild = {{"id", 4, 0, 3, 1}, {"pa", 6, 4, 6, 1}};
const std::vector<Key> kKeyOne = {{1, 0, {0}}};
// Owners: a code, and the reference counters of update and delete.
const std::vector<Column> kOwners = {
    {"code", 6, 0, 6, 1}, {"Refcntu", 4, 6, 3, 1}, {"Refcntd", 4, 10, 3, 1}};

std::string code(const std::string &text) {
    std::string r = text;
    r.resize(6, ' ');
    return r;
}

class DriverReferences : public DriverStore {};

// COMMIT on a driver that notifies commits: the reply code, and the changed tables of the
// notification as "name company rows" joined by ';' ("-" for none) into *changed.
int32_t commit_notified(RawDriver &d, uint32_t session, std::string *changed) {
    d.send(
        Bytes().u8(DRV_EXE_DB_CNTR).u32(session).u32(DRV_DB_COMMIT).u32(0).u32(0).u32(0).bytes());
    const int32_t rc = d.code();
    changed->clear();
    if (d.code() == -1) {
        *changed = "-";
        return rc;
    }
    d.u32();  // the commit's count and time
    d.u32();
    for (;;) {
        std::string name;
        for (std::string c = d.read(1); c != std::string(1, '\0') && c.size() == 1; c = d.read(1))
            name += c;
        if (name.empty()) break;
        const std::string numbers = d.read(4);  // company and place
        const unsigned company =
            (static_cast<uint8_t>(numbers[0]) << 8) | static_cast<uint8_t>(numbers[1]);
        const uint32_t rows = d.u32();
        if (!changed->empty()) *changed += ';';
        *changed += name + " " + std::to_string(company) + " " + std::to_string(rows);
    }
    return rc;
}

TEST_F(DriverReferences, DictionariesTheWorkReachesAreAskedForOnce) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("refs", &rc);
    ASSERT_EQ(d.define(dd_info_refs(s, "tcpar001", kParent, kKeyOne,
                                    {{"tcchi001.pa", "", kCascade}}, {})),
              DRV_REPLY_OK);
    ASSERT_EQ(d.table(s, "tcpar001", 1, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(d.update(s, "tcpar001", 1, kParent, {{kInsert, 0, code("A")}}).code, DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);

    // The cascade reaches the children: the driver asks for their dictionary, once.
    UpdateReply r = d.update(s, "tcpar001", 1, kParent, {{kDeleteWithWork, kWorkHere, code("A")}});
    ASSERT_EQ(r.code, DRV_REPLY_NO_DD);
    ASSERT_EQ(r.missing, 1u);
    EXPECT_EQ(r.list, std::string("tcchi001\0\1", 10));
    // Repeated without it, the batch is refused and nothing of it stays.
    r = d.update(s, "tcpar001", 1, kParent, {});
    EXPECT_EQ(r.code, DRV_REPLY_NOT_SERVED);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    EXPECT_EQ(db.query("SELECT trim(code) FROM tcpar001_001"), "A");

    // With the children's dictionary sent, the delete takes its children along.
    ASSERT_EQ(d.define(dd_info_refs(s, "tcchi001", kChild, kKeyOne, {},
                                    {{"tcchi001.pa", "tcpar001.code", kCascade}})),
              DRV_REPLY_OK);
    ASSERT_EQ(d.table(s, "tcchi001", 1, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(d.update(s, "tcchi001", 1, kChild,
                       {{kInsert, 0, be32(1) + code("A")}, {kInsert, 0, be32(2) + code("B")}})
                  .code,
              DRV_REPLY_OK);
    r = d.update(s, "tcpar001", 1, kParent, {{kDeleteWithWork, kWorkHere, code("A")}});
    EXPECT_EQ(r.code, DRV_REPLY_OK) << r.text;
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT count(*) FROM tcpar001_001"), "0");
    EXPECT_EQ(db.query("SELECT id, trim(pa) FROM tcchi001_001"), "2|B");
}

// More dictionaries than one reply lists are asked for in turns: those the reply could not hold
// are asked for in the next one.
TEST_F(DriverReferences, DictionariesBeyondOneReplyAreAskedForNext) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("refs", &rc);
    std::vector<Reference> children;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "tc%06d.pa", i);
        children.push_back({name, "", kCascade});
    }
    ASSERT_EQ(d.define(dd_info_refs(s, "tcpar001", kParent, kKeyOne, children, {})), DRV_REPLY_OK);
    ASSERT_EQ(d.table(s, "tcpar001", 1, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(d.update(s, "tcpar001", 1, kParent, {{kInsert, 0, code("A")}}).code, DRV_REPLY_OK);
    UpdateReply r = d.update(s, "tcpar001", 1, kParent, {{kDeleteWithWork, kWorkHere, code("A")}});
    ASSERT_EQ(r.code, DRV_REPLY_NO_DD);
    EXPECT_EQ(r.missing, 256u);
    r = d.update(s, "tcpar001", 1, kParent, {});
    ASSERT_EQ(r.code, DRV_REPLY_NO_DD);
    EXPECT_EQ(r.missing, 44u);
    EXPECT_EQ(r.list.substr(0, 8), "tc000256");
    r = d.update(s, "tcpar001", 1, kParent, {});
    EXPECT_EQ(r.code, DRV_REPLY_NOT_SERVED);
}

// References the driver cannot follow (a parent column laid out unlike the referencing one, a
// column the table does not have) refuse the entry: the first with 215 and a message naming both
// columns, as the client's own reference work does, the second with a reply of its own; the
// connection and the session's other work go on.
TEST_F(DriverReferences, ReferencesThatCannotBeFollowedAreRefused) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("refs", &rc);
    const std::vector<Column> wide = {{"code", 8, 0, 6, 1}};
    ASSERT_EQ(d.define(dd_info_refs(s, "tcwid001", wide, kKeyOne, {}, {})), DRV_REPLY_OK);
    ASSERT_EQ(d.table(s, "tcwid001", 1, kCreateTable), DRV_REPLY_OK);
    struct Case {
        const char *table;
        Reference reference;
        int32_t code, detail;
        const char *text;
    } cases[] = {{"tcbad001",
                  {"tcbad001.pa", "tcwid001.code", kRestricted},
                  DRV_REPLY_UPDATE_FAILED,
                  215,
                  "Columns of different sizes: tcbad001.pa (6 bytes) -> tcwid001.code (8 bytes)"},
                 {"tcbad002",
                  {"tcbad002.nothere", "tcwid001.code", kRestricted},
                  DRV_REPLY_NOT_SERVED,
                  0,
                  ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        ASSERT_EQ(d.define(dd_info_refs(s, c.table, kChild, kKeyOne, {}, {c.reference})),
                  DRV_REPLY_OK);
        ASSERT_EQ(d.table(s, c.table, 1, kCreateTable), DRV_REPLY_OK);
        const UpdateReply r =
            d.update(s, c.table, 1, kChild, {{kInsert, kWorkHere, be32(1) + code("A")}});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.detail, c.detail);
        if (c.detail != 0) {
            EXPECT_EQ(r.text, c.text);
        }
        EXPECT_EQ(d.update(s, c.table, 1, kChild, {{kInsert, 0, be32(2) + code("A")}}).code,
                  DRV_REPLY_OK);
    }
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    EXPECT_EQ(db.query("SELECT id FROM tcbad001_001"), "2");
    EXPECT_EQ(db.query("SELECT id FROM tcbad002_001"), "2");
}

// A cascade goes on through the children's own children: deleting a parent deletes its children
// and theirs, and nothing else; a restricted grandchild counts on its other parent, whose counter
// comes down with it.
TEST_F(DriverReferences, ACascadeReachesTheChildrensChildren) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("refs", &rc);
    // Grandchildren: an id, the child's id (cascade) and a counted owner (restricted).
    const std::vector<Column> grand = {{"id", 4, 0, 3, 1}, {"ch", 4, 4, 3, 1}, {"ow", 6, 8, 6, 1}};
    ASSERT_EQ(d.define(dd_info_refs(s, "tcpar001", kParent, kKeyOne,
                                    {{"tcchi001.pa", "", kCascade}}, {})),
              DRV_REPLY_OK);
    ASSERT_EQ(d.define(dd_info_refs(s, "tcchi001", kChild, kKeyOne, {{"tcgra001.ch", "", kCascade}},
                                    {{"tcchi001.pa", "tcpar001.code", kCascade}})),
              DRV_REPLY_OK);
    ASSERT_EQ(d.define(dd_info_refs(s, "tcgra001", grand, kKeyOne, {},
                                    {{"tcgra001.ch", "tcchi001.id", kCascade},
                                     {"tcgra001.ow", "tcown001.code", kRestricted}})),
              DRV_REPLY_OK);
    ASSERT_EQ(d.define(dd_info_refs(s, "tcown001", kOwners, kKeyOne, {}, {}, 0x3)), DRV_REPLY_OK);
    for (const char *t : {"tcpar001", "tcchi001", "tcgra001", "tcown001"})
        ASSERT_EQ(d.table(s, t, 1, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(
        d.update(s, "tcown001", 1, kOwners, {{kInsert, 0, code("O") + be32(0) + be32(0)}}).code,
        DRV_REPLY_OK);
    ASSERT_EQ(
        d.update(s, "tcpar001", 1, kParent, {{kInsert, 0, code("A")}, {kInsert, 0, code("B")}})
            .code,
        DRV_REPLY_OK);
    ASSERT_EQ(d.update(s, "tcchi001", 1, kChild,
                       {{kInsert, kWorkHere, be32(1) + code("A")},
                        {kInsert, kWorkHere, be32(2) + code("A")},
                        {kInsert, kWorkHere, be32(3) + code("B")}})
                  .code,
              DRV_REPLY_OK);
    UpdateReply r = d.update(s, "tcgra001", 1, grand,
                             {{kInsert, kWorkHere, be32(1) + be32(1) + code("O")},
                              {kInsert, kWorkHere, be32(2) + be32(2) + code("O")},
                              {kInsert, kWorkHere, be32(3) + be32(3) + code("O")}});
    ASSERT_EQ(r.code, DRV_REPLY_OK) << r.text;
    Database db(database());
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT Refcntu, Refcntd FROM tcown001_001"), "3|3");

    r = d.update(s, "tcpar001", 1, kParent, {{kDeleteWithWork, kWorkHere, code("A")}});
    ASSERT_EQ(r.code, DRV_REPLY_OK) << r.text;
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT trim(code) FROM tcpar001_001"), "B");
    EXPECT_EQ(db.query("SELECT id FROM tcchi001_001"), "3");
    EXPECT_EQ(db.query("SELECT id FROM tcgra001_001"), "3");
    EXPECT_EQ(db.query("SELECT Refcntu, Refcntd FROM tcown001_001"), "1|1");

    // A grandchild's parent missing fails the insert with the message the program sees.
    r = d.update(s, "tcgra001", 1, grand, {{kInsert, kWorkHere, be32(4) + be32(3) + code("Q")}});
    ASSERT_EQ(r.code, DRV_REPLY_UPDATE_FAILED);
    EXPECT_EQ(r.detail, 606);
    EXPECT_EQ(r.text, "Reference does not exist: tcgra001.ow->tcown001.code ['Q     ' ]");
}

// A counter entry that only lowers counters passes when the row of its key is gone (a cascade
// deleted the parent its children counted on); one that raises or sets a counter, or only asks
// that the row exists, fails with 111 there. Counters: 2c adds c, 2a + 1 sets a.
TEST_F(DriverReferences, CounterEntriesLoweringAGoneRowPass) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("refs", &rc);
    ASSERT_EQ(d.define(dd_info_refs(s, "tcown002", kOwners, kKeyOne, {}, {}, 0x3)), DRV_REPLY_OK);
    ASSERT_EQ(d.table(s, "tcown002", 1, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(
        d.update(s, "tcown002", 1, kOwners, {{kInsert, 0, code("A") + be32(1) + be32(1)}}).code,
        DRV_REPLY_OK);
    struct Case {
        int32_t update, erase;
        int32_t code;
    } cases[] = {{-2, -2, DRV_REPLY_OK},
                 {0, -2, DRV_REPLY_OK},
                 {-2, 0, DRV_REPLY_OK},
                 {2, 0, DRV_REPLY_UPDATE_FAILED},
                 {-2, 2, DRV_REPLY_UPDATE_FAILED},
                 {0, 0, DRV_REPLY_UPDATE_FAILED},
                 {1, 0, DRV_REPLY_UPDATE_FAILED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.update << " " << c.erase);
        const UpdateReply r =
            d.update(s, "tcown002", 1, kOwners,
                     {{kCounterChange, 0, code("Z") + be32(c.update) + be32(c.erase)}});
        EXPECT_EQ(r.code, c.code) << r.text;
        if (c.code != DRV_REPLY_OK) {
            EXPECT_EQ(r.detail, 111);
        }
    }
    // The row that is there is lowered.
    ASSERT_EQ(
        d.update(s, "tcown002", 1, kOwners, {{kCounterChange, 0, code("A") + be32(-2) + be32(-2)}})
            .code,
        DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    EXPECT_EQ(db.query("SELECT trim(code), Refcntu, Refcntd FROM tcown002_001"), "A|0|0");
}

// The tables the reference work writes are changed tables of the transaction as the entries' own
// are: a commit's notification lists the children a cascade deleted and the parent whose counter
// moved, each once, also for a batch applied again once the dictionaries it asked for came.
TEST_F(DriverReferences, TablesTheWorkWritesAreNotifiedAtTheCommit) {
    khu.write("lib/defaults/informix1", "driver_notify_commits: 1\n");
    const std::vector<Column> counted = {{"id", 4, 0, 3, 1}, {"ow", 6, 4, 6, 1}};
    const auto define = [&](RawDriver &d, uint32_t s, const std::string &table) {
        if (table == "tcpar001")
            return d.define(
                dd_info_refs(s, "tcpar001", kParent, kKeyOne, {{"tcchi001.pa", "", kCascade}}, {}));
        if (table == "tcchi001")
            return d.define(dd_info_refs(s, "tcchi001", kChild, kKeyOne, {},
                                         {{"tcchi001.pa", "tcpar001.code", kCascade}}));
        if (table == "tcown001")
            return d.define(dd_info_refs(s, "tcown001", kOwners, kKeyOne, {}, {}, 0x3));
        return d.define(dd_info_refs(s, "tccnt001", counted, kKeyOne, {},
                                     {{"tccnt001.ow", "tcown001.code", kRestricted}}));
    };
    std::string changed;
    {
        RawDriver d;
        ASSERT_TRUE(d.started());
        int32_t rc = -1;
        const uint32_t s = d.attach_session("refs", &rc);
        for (const char *t : {"tcpar001", "tcchi001", "tcown001", "tccnt001"}) {
            ASSERT_EQ(define(d, s, t), DRV_REPLY_OK);
            ASSERT_EQ(d.table(s, t, 1, kCreateTable), DRV_REPLY_OK);
        }
        ASSERT_EQ(d.update(s, "tcpar001", 1, kParent, {{kInsert, 0, code("A")}}).code,
                  DRV_REPLY_OK);
        ASSERT_EQ(d.update(s, "tcchi001", 1, kChild,
                           {{kInsert, 0, be32(1) + code("A")}, {kInsert, 0, be32(2) + code("A")}})
                      .code,
                  DRV_REPLY_OK);
        ASSERT_EQ(
            d.update(s, "tcown001", 1, kOwners, {{kInsert, 0, code("O") + be32(0) + be32(0)}}).code,
            DRV_REPLY_OK);
        ASSERT_EQ(commit_notified(d, s, &changed), DRV_REPLY_OK);
        EXPECT_EQ(changed, "tcpar001 1 1;tcchi001 1 2;tcown001 1 1");

        // An insert that counts on its owner: the owner's counter moved.
        const UpdateReply r =
            d.update(s, "tccnt001", 1, counted, {{kInsert, kWorkHere, be32(1) + code("O")}});
        ASSERT_EQ(r.code, DRV_REPLY_OK) << r.text;
        ASSERT_EQ(commit_notified(d, s, &changed), DRV_REPLY_OK);
        EXPECT_EQ(changed, "tccnt001 1 1;tcown001 1 1");
    }
    // Another driver, without the children's dictionary: the delete asks for it, is applied
    // again once it came, and its cascade is in the notification once.
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("refs", &rc);
    ASSERT_EQ(define(d, s, "tcpar001"), DRV_REPLY_OK);
    UpdateReply r = d.update(s, "tcpar001", 1, kParent, {{kDeleteWithWork, kWorkHere, code("A")}});
    ASSERT_EQ(r.code, DRV_REPLY_NO_DD);
    ASSERT_EQ(define(d, s, "tcchi001"), DRV_REPLY_OK);
    r = d.update(s, "tcpar001", 1, kParent, {});
    ASSERT_EQ(r.code, DRV_REPLY_OK) << r.text;
    ASSERT_EQ(commit_notified(d, s, &changed), DRV_REPLY_OK);
    EXPECT_EQ(changed, "tcpar001 1 1;tcchi001 1 2");
    Database db(database());
    EXPECT_EQ(db.query("SELECT count(*) FROM tcchi001_001"), "0");
}

}  // namespace
