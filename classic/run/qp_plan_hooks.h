/* The planner's steps that the run time takes while it sends and fetches a plan's database views:
 * the company passes of a view read in other companies than the query's (qc_company_pass.h),
 * which choose the driver and the companies of each pass, and the writer of a subquery that joins
 * a view's statement (qc_subquery.cpp).
 *
 * The planner fills the table in when the library is loaded (qc_plan.cpp); the run time calls the
 * qp_plan_* functions below, which do what a view without company passes needs when an entry is
 * empty. Single-threaded. */
#ifndef CLASSIC_RUN_QP_PLAN_HOOKS_H
#define CLASSIC_RUN_QP_PLAN_HOOKS_H

#include "classic/model/qc_dbview.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

typedef struct QpPlanHooks {
    /* Attaches a view read in company passes to the driver of its next pass: 0 a pass is ready,
     * 1 no companies left, -1 after a report. */
    int (*allowed_compnrs)(QpcDbView *view);
    /* Whether company passes remain after the view's current one (nonzero). */
    int (*passes_remain)(const QpcDbView *view);
    /* The view's company passes begin again for a new row of the views before it. */
    void (*restart_passes)(QpcDbView *view);
    /* A fetch of the view failed: its company passes are broken off. */
    void (*passes_failed)(QpcDbView *view);
    /* Writes a subquery operand that joins the view's statement (dbv_write_subquery): 0, or -1
     * with ctx->failed set. */
    int (*write_subquery)(QpWalkContext *ctx, QpOperand *operand);
} QpPlanHooks;

extern QpPlanHooks qp_plan_hooks;

/* qp_plan_hooks.allowed_compnrs for `view`; -1 after an illegal-state report when empty (only a
 * plan with company passes marks a view for them). */
int qp_plan_allowed_compnrs(QpcDbView *view);

/* qp_plan_hooks.passes_remain for `view`; 0 when empty. */
int qp_plan_passes_remain(const QpcDbView *view);

/* qp_plan_hooks.restart_passes for `view`; nothing when empty. */
void qp_plan_restart_passes(QpcDbView *view);

/* qp_plan_hooks.passes_failed for `view`; nothing when empty. */
void qp_plan_passes_failed(QpcDbView *view);

/* qp_plan_hooks.write_subquery for `operand`; -1 with ctx->failed set after an illegal-state
 * report when empty (only the planner puts a subquery into a view's statement). */
int qp_plan_write_subquery(QpWalkContext *ctx, QpOperand *operand);

ZDB_END_DECLS

#endif
