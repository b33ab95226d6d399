// The text layer's services to the platform (platform/al_text_services.h), installed when the
// library is loaded.
#include "text/tss_platform_services.h"

#include "platform/al_text_services.h"
#include "text/tss_case.h"
#include "text/tss_init.h"
#include "text/tss_locale.h"
#include "text/tss_log_text.h"
#include "text/tss_string.h"

namespace {

// The NLS locale name of the loaded locale `name`; "" when there is none.
const char *nls_locale_name(const char *name) {
    const TssLocale *locale = name != nullptr ? TSSfind_locale(name) : nullptr;
    return locale != nullptr && locale->nls_locale != nullptr ? locale->nls_locale : "";
}

const bool g_installed = [] {
    al_text_services services{};
    services.store_text_mode = TSSstore_text_mode;
    services.log_text = ConvertTssLogString;
    services.locale_name = TSScurrent_locale_name;
    services.nls_locale_name = nls_locale_name;
    services.lower = TSStolower_str;
    services.to_wide = TSSmbs2wcs_n;
    services.from_wide = TSSwc2mbs;
    services.convert_case = TssStringConvertCase;
    al_set_text_services(&services);
    return true;
}();

}  // namespace

extern "C" int tss_platform_services_installed(void) {
    return g_installed ? 1 : 0;
}
