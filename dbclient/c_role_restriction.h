// The restriction that the user's database roles (c_role.h) put on the rows of one table read by
// a query, and the table permission that a query's UPDATE or DELETE needs: the one rule that both
// query engines apply, each building the restriction in its own condition form.
//
// A restriction is made of the condition texts of the roles' table entries (levels 5 to 14 of
// convert_name_for_level): the roles are ORed, and within a role the conditional entries of the
// table for the company (granting ones ORed, "-" ones as AND NOT) are combined with the role's
// unconditional level. A table that no role grants gets the always-false condition; a user of
// type "S" is never restricted. For a logical company whose physical company differs, a role
// restricts by both (AND).
//
// The engine's condition form is a Builder with:
//   typename Builder::Cond      a movable value, default-constructed as "no condition"
//   bool none(const Cond &)     whether it is "no condition"
//   Cond parse(const char *)    one entry's condition text (failures leave by the builder's own
//                               exception, or are recorded by the builder)
//   Cond all(Cond, Cond)        AND, either side may be none (then the other one)
//   Cond any(Cond, Cond)        OR, likewise
//   Cond negate(Cond)           NOT; none stays none
//   Cond never()                the always-false condition
//   template <class F> auto in_role(const c_role *, F f)
//                               runs f() for one role and gives its result (a builder names the
//                               role in the failures it reports there)
// and, optionally:
//   Cond parse_entry(const c_perm_entry *)
//                               one entry's condition from the entry itself (its compiled
//                               program), in place of parse of its text
//
// Single-threaded: the walks use the role store's current role (get_role).
#pragma once

#include <utility>

#include "dbclient/c_compnr.h"
#include "dbclient/c_perm.h"
#include "dbclient/c_role.h"

namespace role_restriction {

// A role's restriction: its condition (none = the role does not restrict the rows) and its level
// (PERM_NONE: the role gives no access; 2: it gives access to the rows of the condition).
template <class Builder>
struct Restriction {
    typename Builder::Cond condition{};
    int level = PERM_NONE;
};

// Collects the conditional entries of one chain: `granting` ORs the conditions of the entries
// above "-", `excluding` ANDs NOT (condition) of the "-" entries.
template <class Builder>
void collect_chain(Builder &b, const c_perm_entry *chain, typename Builder::Cond &granting,
                   typename Builder::Cond &excluding) {
    for (const c_perm_entry *entry = chain; entry != nullptr; entry = entry->next) {
        if (entry->condition == nullptr) continue;
        typename Builder::Cond condition;
        if constexpr (requires { b.parse_entry(entry); })
            condition = b.parse_entry(entry);
        else
            condition = b.parse(entry->condition);
        if (entry->level != PERM_NONE)
            granting = b.any(std::move(granting), std::move(condition));
        else
            excluding = b.all(std::move(excluding), b.negate(std::move(condition)));
    }
}

// A role's restriction for one company.
template <class Builder>
Restriction<Builder> for_company(Builder &b, const c_role *role, const char *table, int compnr) {
    typename Builder::Cond p5, n5, p6, n6;
    collect_chain(b, look_for_perm(compnr, table, 5, role), p5, n5);
    collect_chain(b, look_for_perm(compnr, table, 6, role), p6, n6);
    Restriction<Builder> r;
    if (role_unconditional_level(role, table, compnr) == PERM_NONE) {
        // No access by default: the granting conditions give it; the "-" entries of this company
        // only limit what the entries of every company grant.
        if (!b.none(p6))
            r.condition = b.any(std::move(p5), b.all(std::move(n5), std::move(p6)));
        else
            r.condition = std::move(p5);
        r.level = b.none(r.condition) ? PERM_NONE : 2;
    } else {
        // Access by default: only "-" entries restrict, and granting entries widen that again.
        typename Builder::Cond t;
        if (!b.none(n6)) t = b.any(std::move(n6), std::move(p6));
        r.condition = b.all(std::move(n5), std::move(t));
        if (!b.none(r.condition)) r.condition = b.any(std::move(p5), std::move(r.condition));
        r.level = 2;
    }
    return r;
}

// A role's restriction for the logical company k: that of its physical company, limited by that
// of k itself when the two differ.
template <class Builder>
Restriction<Builder> for_table(Builder &b, const c_role *role, const char *table, int k) {
    const int p = map_compnr(k, find_compnr_map(table));
    Restriction<Builder> physical = for_company(b, role, table, p);
    if (physical.level == PERM_NONE) return Restriction<Builder>();
    if (p == k) return physical;
    Restriction<Builder> logical = for_company(b, role, table, k);
    if (logical.level == PERM_NONE) return Restriction<Builder>();
    Restriction<Builder> r;
    r.level = physical.level < logical.level ? physical.level : logical.level;
    r.condition = b.all(std::move(logical.condition), std::move(physical.condition));
    return r;
}

// The user's restriction on `table` for the logical company k over all roles: none when the rows
// are not restricted, b.never() when no role grants the table.
template <class Builder>
typename Builder::Cond build(Builder &b, const char *table, int k) {
    typename Builder::Cond result;
    if (perm_super_user()) return result;
    int best = PERM_NONE;
    for (const c_role *role = get_role(1); role != nullptr; role = get_role(2)) {
        Restriction<Builder> r = b.in_role(role, [&]() { return for_table(b, role, table, k); });
        if (r.level == PERM_NONE) continue;
        if (r.level > best) best = r.level;
        if (b.none(r.condition)) {
            // The role grants the whole table.
            result = typename Builder::Cond();
            break;
        }
        result = b.any(std::move(r.condition), std::move(result));
    }
    if (best == PERM_NONE) return b.never();
    return result;
}

}  // namespace role_restriction
