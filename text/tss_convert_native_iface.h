// What the conversion engine uses of the code-set converters and the code-set registry.
#ifndef TEXT_TSS_CONVERT_NATIVE_IFACE_H
#define TEXT_TSS_CONVERT_NATIVE_IFACE_H

#include "text/tss_codeset.h"
#include "text/tss_converter.h"

#endif
