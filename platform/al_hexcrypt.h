/* Hex-text encryption: a short secret text enciphered with Twofish under a 256-bit key given as
 * 64 hexadecimal digits, written as upper-case hexadecimal text; and the hexadecimal helpers it
 * is built on.
 *
 * The cipher runs in electronic-codebook mode on 16-byte blocks, each block passed through the
 * cipher 16 times in a row (deciphering likewise). The plain text is the bytes of a NUL-terminated
 * text cut into 16-byte blocks, the last one padded with NULs; an empty text is one block of NULs.
 * Hexadecimal input is accepted in either case. */
#ifndef PLATFORM_AL_HEXCRYPT_H
#define PLATFORM_AL_HEXCRYPT_H

#include <stdint.h>

#include "zdb_export.h"

/* Length of a key in hexadecimal digits, of a block in bytes and in hexadecimal digits. */
#define AL_HEXCRYPT_KEY_DIGITS 64
#define AL_HEXCRYPT_BLOCK 16
#define AL_HEXCRYPT_BLOCK_DIGITS 32
/* How many times each block passes through the cipher. */
#define AL_HEXCRYPT_ROUNDS 16

ZDB_BEGIN_DECLS

/* Enciphers `text` under `key` (64 hex digits) and writes the blocks as hexadecimal text and a
 * NUL into `out` of `out_size` bytes. The working copy of the blocks comes from memory group
 * `group` (a group id, 0 the default group) and is freed before returning.
 * Returns the number of hex digits written (32 per block), or
 *   -1 the key is not 64 characters (or key or text is null),
 *   -3 the cipher cannot take the key (also a key that is not hexadecimal),
 *   -4 out_size is below 32 * blocks + 1 (or out is null),
 *   -5 a block failed (also: no memory for the working copy).
 * On failure `out` is left empty when it has room for that. */
int text_encrypt_hex(const char *key, const char *text, int32_t group, char *out, int out_size);

/* Deciphers hexadecimal text made by text_encrypt_hex under `key` into `out` of `out_size`
 * bytes: every block, then a NUL. The working copy comes from `group` and is freed before
 * returning. Returns the length of the plain text (the full earlier blocks plus the bytes of the
 * last block before its first NUL), or
 *   -1 the hex text is null, empty, of odd length, or not a whole number of 16-byte blocks,
 *   -2 a character is not a hex digit,
 *   -3 the key is not 64 characters (or is null), or the cipher cannot be set up,
 *   -5 the key cannot be set (also a key that is not hexadecimal),
 *   -6 out_size is below the number of bytes + 1 (or out is null),
 *   -7 a block failed (also: no memory for the working copy).
 * On failure `out` is left empty when it has room for that. */
int text_decrypt_hex(const char *hex, unsigned char *out, int32_t group, int out_size,
                     const char *key);

/* 0-15 for '0'-'9', 'A'-'F' and 'a'-'f'; -1 for any other character. */
int hex_digit_value(char c);

/* Writes the 2n upper-case hex digits of `bytes` and a NUL into `out` (2n + 1 bytes). Returns 2n,
 * or -1 (nothing written) when n is negative or a pointer is null. */
int hex_text_from_bytes(char *out, const unsigned char *bytes, int n);

/* Reads 2n hex digits of `hex` into n bytes of `out` followed by a NUL (out holds n + 1 bytes).
 * Returns 0, or -1 at a character that is not a hex digit (a text shorter than 2n digits ends in
 * its NUL, which is not one), for a negative n or a null pointer; out is then empty. */
int hex_text_to_bytes(const char *hex, char *out, int n);

ZDB_END_DECLS

#endif
