/* Crash handling and process exit: up to 8 exit handlers that run before the process ends through
 * a crash, a fatal signal or a lost connection; the crash handler for the fault signals (SIGSEGV,
 * SIGBUS, SIGILL, SIGFPE), which writes a log block with the exception, a symbolic stack trace and
 * a dump file and ends the process with exit code -1 (status 255); core_dumped for other signals;
 * and the handler for invalid parameters that the platform layers report.
 *
 * The crash report is a log block under the keyword "Stack trace" (source "al_wutil"):
 *   "Exception %08X (%s)\n"                      code and text of the exception
 *   "\t Minidump saved at %s" or "\t Can't write Minidump %s Error code: %08x"
 *   one line per frame (at most 100), starting at the faulting instruction:
 *   "0x%016llX\t[%s:%d:0x%08X]" address, module, segment (1-based among the loadable segments),
 *   offset in it; a tab when that part has at most 42 characters; then "\t%s+0x%llX\n" (symbol and
 *   displacement) or "\tunknown symbol in %s\n" (the module's path).
 * The dump file "<temp dir>/<program>.<pid>.dmp" has the format described at al_write_dump. When
 * the logger is busy writing (a crash inside it), the report goes to standard error instead. */
#ifndef PLATFORM_AL_CRASH_H
#define PLATFORM_AL_CRASH_H

#include <stdint.h>

#include "zdb_export.h"

#define AL_EXIT_HANDLERS 8
/* What al_exception_filter answers after its first call. */
#define AL_EXCEPTION_CONTINUE_SEARCH 0
/* The dump type when MINIDUMP_TYPE does not give one: data segments and full memory. */
#define AL_MINIDUMP_DEFAULT_TYPE 0x3
/* Most frames of a stack trace. */
#define AL_STACK_FRAMES_MAX 100
/* The exit code of a process ended by the crash handler. */
#define AL_CRASH_EXIT_CODE (-1)

/* Exception codes. */
#define AL_EXC_ACCESS_VIOLATION 0xC0000005u
#define AL_EXC_DATATYPE_MISALIGNMENT 0x80000002u
#define AL_EXC_BREAKPOINT 0x80000003u
#define AL_EXC_SINGLE_STEP 0x80000004u
#define AL_EXC_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define AL_EXC_FLT_DENORMAL_OPERAND 0xC000008Du
#define AL_EXC_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define AL_EXC_FLT_INEXACT_RESULT 0xC000008Fu
#define AL_EXC_FLT_INVALID_OPERATION 0xC0000090u
#define AL_EXC_FLT_OVERFLOW 0xC0000091u
#define AL_EXC_FLT_STACK_CHECK 0xC0000092u
#define AL_EXC_FLT_UNDERFLOW 0xC0000093u
#define AL_EXC_INT_DIVIDE_BY_ZERO 0xC0000094u
#define AL_EXC_INT_OVERFLOW 0xC0000095u
#define AL_EXC_PRIV_INSTRUCTION 0xC0000096u
#define AL_EXC_IN_PAGE_ERROR 0xC0000006u
#define AL_EXC_ILLEGAL_INSTRUCTION 0xC000001Du
#define AL_EXC_NONCONTINUABLE_EXCEPTION 0xC0000025u
#define AL_EXC_STACK_OVERFLOW 0xC00000FDu
#define AL_EXC_INVALID_DISPOSITION 0xC0000026u
#define AL_EXC_GUARD_PAGE 0x80000001u
#define AL_EXC_INVALID_HANDLE 0xC0000008u
/* A signal without an exception of its own: this base or'ed with the signal number. */
#define AL_EXC_SIGNAL_BASE 0xE0000000u

ZDB_BEGIN_DECLS

/* An exit handler: called with the argument of its slot (0 for al_atexit). */
typedef void (*al_exit_handler_fn)(int argument);

/* What the crash handler knows of an exception. */
typedef struct al_exception_record {
    uint32_t code;   /* AL_EXC_... */
    int signal;      /* the signal that raised it (0: none) */
    int signal_code; /* its si_code */
    void *address;   /* the faulting address, when the signal has one */
} al_exception_record;

/* Counts the exit in the process's performance counters, then calls every registered handler in
 * slot order. */
void RunExitHandlers(void);
/* Puts `handler` into the first empty slot: 0, or 1 when all 8 are taken (or for null). */
int al_atexit(al_exit_handler_fn handler);
/* Clears the slot holding `handler`: 0, or 1 when it is not registered. */
int al_atexit_remove(al_exit_handler_fn handler);

/* Installs the crash handler for SIGSEGV, SIGBUS, SIGILL and SIGFPE (on an alternate stack, so
 * that a stack overflow is reported too), saving the handlers it replaces, and reads the dump type
 * from the environment variable MINIDUMP_TYPE ("0x%x"). */
void al_install_crash_handler(void);
/* Puts the saved handlers back. */
void al_restore_crash_handler(void);
/* Parses "0x%x" into the dump type; null or a text of another form changes nothing. */
void al_set_minidump_type(const char *text);
unsigned al_get_minidump_type(void);

/* Installs core_dumped as the handler of `signal_number`. */
void al_catch_signal(int signal_number);
/* Turns logging back on, resets the signal to its default, runs the exit handlers, logs
 * "core_dumped() signal %d cwd: '%s'" under "CORE DUMPED", then writes the crash report and ends
 * the process with exit code -1 (the exit handlers are not run a second time); abort() when the
 * crash report was written already. */
void core_dumped(int signal_number);
/* The first call: the exit handlers, the crash report for the record and the signal context
 * (ucontext_t *, may be null), and the end of the process with exit code -1. Every later call
 * returns AL_EXCEPTION_CONTINUE_SEARCH at once, so that a fault inside the report is left to the
 * system. */
long al_exception_filter(const al_exception_record *record, void *context);

/* The text of an exception code ("Access violation" ...); for AL_EXC_SIGNAL_BASE codes the
 * signal's description; "Unknown error" otherwise. */
const char *al_exception_text(uint32_t code);
/* The exception code of a signal with its si_code, fault address and stack pointer (0: unknown):
 * a segmentation fault within 64 KiB of the stack pointer is a stack overflow. */
uint32_t al_exception_code(int signal_number, int signal_code, const void *address,
                           uintptr_t stack_pointer);

/* A run-time or platform function found an invalid parameter: calls the current handler with the
 * texts (null: "not specified") and the line. */
void al_invalid_parameter(const char *expression, const char *function, const char *file,
                          unsigned line);
/* Makes the library's handler current: it logs a block "Invalid Parameter" with the texts (each
 * at most 200 bytes, control characters as '.') and a stack trace, with logging turned on for the
 * moment, and returns so that the call fails with its error. */
void al_install_invalid_parameter_handler(void);
/* Switches between mode 0 (the library's handler) and mode 1 (a handler that does nothing);
 * installs the library's handler on first use. Returns the previous mode. */
int al_quiet_invalid_parameter(int mode);
/* Whether the platform is of the Windows 95 family: 0. */
int al_is_windows95_family(void);

ZDB_END_DECLS

#endif
