// The code-set route into TSS: characters written by the TSS partner of the current converter.
#include "text/tss_convert_tss.h"

#include "text/tss_converter.h"

namespace tssconv {

void put_partner_tss(TssWriter &w, bool &substituted, const CDbcs_Converter *current,
                     const CDbcs_Converter *source, uint16_t index, uint16_t tss_index) {
    const CTss_Converter *partner = current->tss_partner;
    const CDbcs_Converter *own = partner->native;
    uint16_t local;
    if (source != nullptr && source->table == own->table) {
        local = index;  // the partner reads the same local indexes
    } else {
        if (source != nullptr) tss_index = TssLocalToIndex(source->table, index);
        local = TssIndexToLocal(own->table, tss_index);
    }
    TssCharOut out{};
    partner->EncodeIndex(&local, &out);
    if (out.bytes[0] == 0) {
        partner->EncodeSubstitution(&out);
        substituted = true;
    }
    if (out.bytes[0] == TSS_LEAD)
        w.put_group(out.bytes, 4);
    else
        w.put(out.bytes[0]);
}

}  // namespace tssconv
