/* Linkage helpers shared by every public header of the library. */
#ifndef ZDB_EXPORT_H
#define ZDB_EXPORT_H

#ifdef __cplusplus
#define ZDB_BEGIN_DECLS extern "C" {
#define ZDB_END_DECLS }
#else
#define ZDB_BEGIN_DECLS
#define ZDB_END_DECLS
#endif

#define ZDB_API __attribute__((visibility("default")))

#if defined(__GNUC__)
#define ZDB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZDB_PRINTF(fmt, args)
#endif

#endif
