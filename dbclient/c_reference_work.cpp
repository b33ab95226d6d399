/* The reference work as the buffered writers call it (c_reference_work in c_update_buffer.h).
 *
 * The client does all reference work itself: the used-table answers say that no parent, child or
 * cascade is left to the table's read driver, so deletes and updates are written as plain entries
 * and the parents' counters and the children's rules are handled here. */
#include "dbclient/c_perm.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_reference_child.h"
#include "dbclient/c_row_text.h"
#include "dbclient/c_update_buffer.h"

namespace {

// 1 when the record does reference work (its lists loaded), 0 when it does none, -1 failed.
int prepare(c_company_cursor *cc) {
    if (!does_reference_work(cc)) return 0;
    return load_reference_lists(cc) != 0 ? -1 : 1;
}

int not_on_driver(c_company_cursor *) {
    return 0;
}
int not_on_driver_for(c_company_cursor *, int) {
    return 0;
}

const c_reference_work kReferenceWork = {
    prepare,
    not_on_driver,
    not_on_driver_for,
    not_on_driver_for,
    has_counted_parents,
    counted_key_changed,
    ref_from_before,
    ref_from_after,
    ref_to_before,
    ref_to_after_delete,
    ref_to_after_update,
};

}  // namespace

extern "C" {

int reference_work_installed(void) {
    return update_reference_work() == &kReferenceWork ? 1 : 0;
}

void install_reference_work(void) {
    set_update_reference_work(&kReferenceWork);
    set_perm_row_printer(print_row);
}

}  // extern "C"
