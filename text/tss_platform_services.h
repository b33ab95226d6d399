/* The text layer fills in the platform's text services (platform/al_text_services.h) when the
 * library is loaded. A program linked from the static archive names
 * tss_platform_services_installed as undefined (CMakeLists.txt), so that the object that installs
 * them is linked wherever the platform is. */
#ifndef TEXT_TSS_PLATFORM_SERVICES_H
#define TEXT_TSS_PLATFORM_SERVICES_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* 1 once the services are installed (they are before main). */
int tss_platform_services_installed(void);

ZDB_END_DECLS

#endif
