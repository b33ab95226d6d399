/* LZW compression of files in the .Z format: the bytes 0x1F 0x9D, a flags byte (bits 0-4 the
 * largest code width, 9 to 16; bit 7 block mode), then the codes packed least significant bit
 * first, starting at 9 bits and widening up to the largest width; in block mode code 256 clears
 * the table. Works on a list of file names or on the standard input and output, with the classic
 * command-line options.
 *
 * The library itself does not call this module; it is offered to the programs of the system.
 * Like the rest of the library it is single-threaded. */
#ifndef PLATFORM_AL_COMPRESS_H
#define PLATFORM_AL_COMPRESS_H

#include <stdint.h>

#include "platform/al_stream.h"
#include "zdb_export.h"

/* The options word. */
#define AL_COMPRESS_BITS_MASK 0x3f /* the largest code width, 9 to 16 (clamped) */
#define AL_COMPRESS_FORCE 0x40     /* no confirmation; nothing is asked */
#define AL_COMPRESS_BLOCK 0x80     /* block mode: the table is cleared when the ratio falls */
#define AL_COMPRESS_VERBOSE 0x100  /* names and ratios on the standard error stream */
#define AL_COMPRESS_NO_HEADER                                                                \
    0x200                        /* expanding: the input has no header (width and block mode \
                                  * come from the options word) */
#define AL_COMPRESS_STDOUT 0x400 /* write to the standard output; the input stays */
#define AL_COMPRESS_DEBUG 0x800  /* dump the codes on the standard error stream */
#define AL_COMPRESS_DEFAULT_OPTIONS (16 | AL_COMPRESS_BLOCK)

#define AL_COMPRESS_MIN_BITS 9
#define AL_COMPRESS_MAX_BITS 16

/* Mode bits. */
#define AL_COMPRESS_MODE_EXPAND 1

/* The .Z header. */
#define AL_COMPRESS_MAGIC_1 0x1f
#define AL_COMPRESS_MAGIC_2 0x9d
#define AL_COMPRESS_HEADER_BITS 0x1f
#define AL_COMPRESS_HEADER_BLOCK 0x80

/* Results: 0, or one of these. */
#define AL_COMPRESS_ERR_OPEN                                                                     \
    5                             /* a name cannot be expanded, a file cannot be opened or read, \
                                   * or a finished pair cannot be completed */
#define AL_COMPRESS_ERR_WRITE 6   /* the output cannot be written, flushed or closed */
#define AL_COMPRESS_ERR_CORRUPT 7 /* the compressed data is corrupt */
#define AL_COMPRESS_ERR_FORMAT 8  /* not in compressed format */
#define AL_COMPRESS_ERR_BITS 9    /* compressed with more bits than 16 */

/* Room parse_compress_arguments needs in its message buffer. */
#define AL_COMPRESS_MESSAGE_MAX 256

/* The compressor's largest hash table (slots), for inputs of 47,000 bytes and more or of unknown
 * size: a prime about twice the 65,536 codes, so that a full table is half occupied and a lookup
 * that misses finds an empty slot in a few probes. */
#define AL_COMPRESS_HASH_MAX 131071

ZDB_BEGIN_DECLS

/* Asked before an output file is written (unless forced or writing to the standard output):
 * receives the output name and answers with a character; 'n' or 'N' skips the file. */
typedef int (*al_compress_confirm_fn)(const char *name);

/* Byte counts of one run of the codec. */
typedef struct al_lzw_counts {
    int64_t in;  /* bytes read */
    int64_t out; /* bytes written (with the header when compressing) */
} al_lzw_counts;

/* Reads the command line (argv[0] is the program and is skipped). Letters after '-', several in
 * one argument: C block mode off; D code dump and verbose; F or f force; V or v version (stop);
 * b and a number, attached or as the next argument, the largest code width (below 9 becomes 9,
 * above 16 becomes 16); c standard output; d expand; h help (stop); n no header; q quiet; u
 * verbose. Other arguments are file names.
 * Out: `*files` a NULL-ended vector of the names (a freeable block of the default group, the
 * names are those of argv) or null when there are none; `*options` starts from
 * AL_COMPRESS_DEFAULT_OPTIONS; `*mode` gets AL_COMPRESS_MODE_EXPAND for -d; `message`
 * (AL_COMPRESS_MESSAGE_MAX bytes) is left empty.
 * Returns 0; or 1 with a text in `message` and no file list: "Unknown flag: '%c'; " and the
 * usage, "Missing maxbits\n" (no digits after -b), the version text (-V) or the usage (-h). */
int parse_compress_arguments(int argc, char **argv, char ***files, int *options, int *mode,
                             char *message);

/* Compresses (mode bit 0 clear) or expands (set) each file of the NULL-ended list `names`; null
 * works from the standard input to the standard output. For each name: surrounding double quotes
 * are removed and variables expanded; compressing writes "<name>.Z", expanding reads "<name>.Z"
 * (or the name itself when it ends in ".Z", in any case) and writes the name without ".Z". The
 * input is removed, and the output takes its mode and times, only after the output was written,
 * flushed and closed without error and (compressing) came out smaller; a failed output is
 * removed. With AL_COMPRESS_STDOUT the output goes to the standard output and inputs stay.
 * Every name is tried; returns 0 or the first error code (AL_COMPRESS_ERR_*). Messages go to the
 * log (file "al_compress"); the too-many-bits message and the verbose reports go to the standard
 * error stream. */
int process_compress_filelist(char **names, int mode, int options, al_compress_confirm_fn confirm);

/* Reads the 3-byte header from `s`. 0 with the width (bits 0-5) and the block bit of `*options`
 * replaced by those of the header; or AL_COMPRESS_ERR_FORMAT, logged (keyword "read_header"):
 * "%s: not in compressed format\n" for wrong magic bytes, a short file or a width field below 9,
 * "Error in reading %s. errno = %d (%s)\n" for a read error. A width above 16 is put into the
 * options as it is: the caller refuses it. */
int read_header(al_stream *s, const char *name, int *options);

/* Finishes a pair: gives `output` the mode and access and modification times of `input`, then
 * removes `input`. With AL_COMPRESS_STDOUT in `options` there is no output file and nothing is
 * done. 0; or AL_COMPRESS_ERR_OPEN when the input's status cannot be read ("Cannot get file
 * statistics on: %s\n"; nothing changed) or the input cannot be removed ("Failed to remove file:
 * %s\n"). */
int copystat(int options, const char *input, const char *output);

/* The name of the file being compressed or expanded now is al_compress_current_file
 * (al_resource.h). */

/* The hash size the compressor uses for an input of `size` bytes (-1: unknown): up to 4,095
 * bytes 5,003; up to 8,191 9,001; up to 16,383 18,013; up to 32,767 35,023; below 47,000 50,021;
 * otherwise AL_COMPRESS_HASH_MAX. The output does not depend on it. */
int al_compress_hash_size(int64_t size);

/* The codec on open streams. al_lzw_compress writes the header and the codes of everything `in`
 * holds, with the width and block mode of `options` (the width clamped to 9..16) and a hash
 * table sized for `size_hint` bytes (-1: unknown). al_lzw_expand decodes the codes that follow
 * the header (read_header has run, or AL_COMPRESS_NO_HEADER) with the width and block mode of
 * `options`; every code is checked against the table. Working memory comes from a memory group
 * of its own, dropped before returning. `counts` (may be null) receives the byte counts.
 * 0; AL_COMPRESS_ERR_OPEN for a read error or no memory, AL_COMPRESS_ERR_WRITE for a write
 * error, AL_COMPRESS_ERR_CORRUPT (expanding) for a code that the table does not hold or a first
 * code that is not a byte, AL_COMPRESS_ERR_BITS (expanding) for a width above 16 in `options`.
 * Nothing is logged; streams are not closed. */
int al_lzw_compress(al_stream *in, al_stream *out, int options, int64_t size_hint,
                    al_lzw_counts *counts);
int al_lzw_expand(al_stream *in, al_stream *out, int options, al_lzw_counts *counts);

ZDB_END_DECLS

#endif
