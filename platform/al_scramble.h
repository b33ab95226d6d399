/* The string scrambler's other half and its seed. vorn_encrypt is public (zdb_scramble.h). */
#ifndef PLATFORM_AL_SCRAMBLE_H
#define PLATFORM_AL_SCRAMBLE_H

#include "zdb_export.h"
#include "zdb_scramble.h"

/* The longest text a scrambled form carries, and the scrambled form's length. */
#define AL_SCRAMBLE_PLAIN_MAX 31
#define AL_SCRAMBLE_LENGTH 32

ZDB_BEGIN_DECLS

/* The seed of the next scramble: (seconds mod 10) + (|process id| mod 10) * 9, 0 to 90. */
int vorn_scramble_seed(void);

/* Scrambles with a given seed (0 to 93); vorn_encrypt uses vorn_scramble_seed. Results as
 * vorn_encrypt; -1 also for a seed out of range. */
int al_scramble_with_seed(const char *text, int seed, char *out);

/* Unscrambles any length of scrambled text into `out` of `size` bytes: the generator is seeded
 * with the first character's code minus 33 and every further character shifted back; trailing
 * backslashes are dropped and each "><number}" escape (number -128 to 255, not 0) becomes its one
 * byte, any other "><" stays as it is. Returns the length, or -1 when `size` is too small (out is
 * then empty) or an argument is null. An empty text gives an empty result. */
int al_unscramble(const char *scrambled, char *out, int size);

/* al_unscramble into 33 bytes: 0, or -1 when the result would not fit. */
int vorn_decrypt(const char *scrambled, char *out);

/* Length of the pair form of vorn_encrypt_pair (without its NUL). */
#define AL_SCRAMBLE_PAIR_LENGTH (2 * AL_SCRAMBLE_LENGTH)

/* Binds a new secret to an old one: with t = vorn_encrypt (text), writes into `out` (65 bytes)
 * vorn_encrypt (vorn_decrypt (scrambled) followed by the first 4 characters of t), then t.
 * `unused` is not read. 0, or -1 (out empty) when a pointer is null, `scrambled` does not
 * unscramble into 31 characters, or the joined text needs more than 31 characters. */
int vorn_encrypt_pair(const void *unused, const char *text, const char *scrambled, char *out);

ZDB_END_DECLS

#endif
