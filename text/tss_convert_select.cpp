// Which TSS-side converter owns a four-byte TSS character of a code set.
#include "text/tss_convert.h"

#include "text/tss_codeset.h"
#include "text/tss_converter.h"

// Chooses by the second byte, looking at the third only for 0x23 and 0x9C; the first and fourth
// play no part. Unlisted combinations get the unassigned partner, so callers need no separate
// not-found case.
const CTss_Converter *TssSelectCharset(const tssmbs *character) {
    switch (character[1]) {
        case 0x21:
            return &tss_partner_kanji;
        case 0x23:
            return character[2] == 0x21
                       ? static_cast<const CTss_Converter *>(&tss_partner_halfwidth)
                       : &tss_partner_unassigned;
        case 0x25:
            return &tss_partner_simplified;
        case 0x27:
            return &tss_partner_traditional;
        case 0x31:
            return &tss_partner_korean;
        case 0x32:
            return &tss_partner_johab;
        case 0x9C:
            // The one answer that depends on the current code set, so it can change when that
            // does.
            if (character[2] == 0x9D) return *tss_codeset_converter()->NonIsoTssPartner();
            return &tss_partner_unassigned;
        default:
            return &tss_partner_unassigned;
    }
}
