// The current query of the classic engine.
#include "classic/qc_query.h"

QpcQuery *Qpc_top = nullptr;
