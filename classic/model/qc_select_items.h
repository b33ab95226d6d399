/* The records of a select part's lists that the compiler makes and the planner and the run time
 * read: select items, ORDER BY and GROUP BY entries, the assignments of an UPDATE and the retry
 * record, with the flags of a select part and of its items, and the accessors of the columns they
 * name.
 *
 * Everything lives in the current query's compile memory group (qp_alloc). Single-threaded. */
#ifndef CLASSIC_MODEL_QC_SELECT_ITEMS_H
#define CLASSIC_MODEL_QC_SELECT_ITEMS_H

#include <stdint.h>

#include "classic/model/qp_tree.h"
#include "zdb_export.h"

/* QpcSelPart.flags set by the grammar. */
#define QPC_SEL_FOR_UPDATE 0x0004
#define QPC_SEL_GROUPED 0x0008
#define QPC_SEL_ORDERED 0x0010
#define QPC_SEL_PREPARED 0x0020
#define QPC_SEL_SAVED_NOT 0x0040
#define QPC_SEL_SAVED_HAVING 0x0080 /* a subquery of its HAVING is being parsed */
#define QPC_SEL_RETRY 0x0200
#define QPC_SEL_RETRY_LAST 0x0400
#define QPC_SEL_SELECT 0x1000
#define QPC_SEL_DELETE 0x2000
#define QPC_SEL_UPDATE 0x4000

/* QpcSelItem.kind: function in bits 0..2, class in bits 3..5, then flags. */
#define QPC_ITEM_FUNCTION 0x0007
#define QPC_ITEM_CLASS_SHIFT 3
#define QPC_ITEM_CLASS 0x0038
#define QPC_ITEM_WRITTEN 0x0040
#define QPC_ITEM_RESOLVED 0x0100
#define QPC_ITEM_GROUP 0x0200
#define QPC_ITEM_FOR_UPDATE 0x0400 /* t.* of a table marked FOR UPDATE */
#define QPC_ITEM_DLOCK 0x1000      /* the table's delayed-lock column "_dlock" */
#define QPC_ITEM_COMPNR 0x2000     /* the company-number column "_compnr" */

#define QPC_FN_COUNT 2
#define QPC_FN_MIN 3
#define QPC_FN_MAX 4
#define QPC_FN_AVG 5
#define QPC_FN_SUM 6

ZDB_BEGIN_DECLS

/* An item of a select list. */
typedef struct QpcSelItem {
    struct QpcSelItem *next;
    char *name;     /* as written, or null */
    int32_t kind;   /* QPC_ITEM_* */
    void *resolved; /* once resolved: a plain column's (and the EXISTS item's) QpcColUse, an
                       aggregate's QpcFunction, a t.* item's QpcTable */
    int16_t type;
    int16_t size;
    char *host_target; /* host variable receiving the item, without ':' */
    uint32_t extvar;   /* the host's external variable (sql_sel_bind, or made at execution) */
} QpcSelItem;

/* The class of a select item (bits 3..5 of its kind). */
static inline int qc_item_class(const QpcSelItem *item) {
    return (item->kind & QPC_ITEM_CLASS) >> QPC_ITEM_CLASS_SHIFT;
}

/* An ORDER BY or GROUP BY entry, in written order. */
typedef struct QpcOrderItem {
    struct QpcOrderItem *next;
    struct QpcSelItem *item; /* the select item ordered by (ORDER BY) */
    char *name;              /* as written (a number's digits for positions) */
    int32_t position;        /* the written number, 0 for names */
    int32_t direction;       /* 0 ascending, 1 descending */
} QpcOrderItem;

/* A SET assignment of an UPDATE. */
typedef struct QpcAssignment {
    struct QpcAssignment *next;
    QpcColUse *column;
    QpOperand *value;
} QpcAssignment;

/* A value of the last saved row, compared by the retry condition. */
typedef struct QpcRetryValue {
    struct QpcRetryValue *next;
    QpcSelItem *item;
    QpOperand *value; /* QP_STRING, QP_LONG or QP_DOUBLE by the item's type */
    /* The saved row's state of the item, in the order rows are sorted by it (ascending): 0 a
     * value, 1 unreferenced, 2 cleared, 3 NULL. */
    uint8_t state;
    /* A key of raw bytes (type 15): its saved bytes (`size` of them, compile group), which the
     * library compares bytewise; null for the other types. */
    unsigned char *bytes;
    int32_t size;
} QpcRetryValue;

/* The retry record of a select part. */
typedef struct QpcRetryRecord {
    QpcCondNode *condition;
    QpcRetryValue *values;
    /* The saved point has a key the retry condition cannot compare (a state other than a value,
     * or raw bytes): a run from it reads the rows of the WHERE condition and the library passes
     * over those up to the point (qc_retry_row_after_point). */
    uint8_t library_point;
    uint8_t plan_from_start; /* the plan in place was built so, from the WHERE condition */
    uint8_t skipping;        /* rows up to the point are still being passed over */
} QpcRetryRecord;

/* The used-column record of `column` in `table`, added when new; null without memory. */
QpcColUse *qc_column_use(QpcTable *table, dd_column *column);

/* The column that counts the rows of `table`: its column "Refcntu", else "Refcntd", else the
 * first column of its primary key; the table's used-column record, or null when the table has
 * none of them or memory runs out. */
QpcColUse *qc_refcnt_column(QpcTable *table);

/* The table and dictionary column a resolved class-1 item refers to: a plain column's (or the
 * EXISTS item's) used column, an aggregate's function record (a COUNT's column is its table's
 * counter column, null when the table has none). 1 with both set, 0 (nothing set) for an
 * unresolved item or one of another class. */
int qc_item_column(const QpcSelItem *item, QpcTable **table, dd_column **column);

/* 1 when `column` is one of its table's two system columns ("_dlock", "_compnr"), else 0. */
int qc_system_column(const dd_column *column);

ZDB_END_DECLS

#endif
