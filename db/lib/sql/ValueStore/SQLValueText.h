// The text services that typed values need from the text layer: equality and ordering of texts in
// the internal multibyte form, case conversion, and conversion of host text into that form.
//
// Every value-store operation on text goes through these few functions, so that switching them to
// the text layer's own routines (its collation and code-set converters) touches nothing else.
// Texts are given with their own byte lengths; they need not be NUL-terminated, and a NUL inside
// the length ends a text early for the ordering (as the text layer does).
#pragma once

// Equality as used for SQL '=': 1 when the common part of the two texts is byte-equal and the
// longer one holds only blanks (0x20) beyond it, else 0. Negative lengths count as 0.
int SQLTextEqual(const char *a, int lengthA, const char *b, int lengthB);

// Ordering of two texts: negative, 0 or positive as a sorts before, equal to or after b. The
// shorter text is read as padded with blanks.
//
// Interim: the text layer's collation is not available to the engine yet. Until it is, texts are
// compared character by character as the text layer does in its code-set mode, with the character
// value itself as the weight (a four-byte character weighs its 32-bit value, so it sorts after
// every single-byte character).
int SQLTextCollate(const char *a, int lengthA, const char *b, int lengthB);

// Converts the first `length` bytes of `text` in place to upper case (upper = 1) or lower case.
//
// Interim, until the text layer's case conversion is available: ASCII letters and the Latin-1
// letters 0xC0-0xDE / 0xE0-0xFE (without 0xD7 and 0xF7) change case; four-byte characters are
// left as they are. A NUL ends the conversion.
void SQLTextConvertCase(char *text, int length, int upper);

// Conversion results below 0.
enum SQLTextConversionError {
    SQL_TEXT_ILLEGAL_SEQUENCE = -1,
    SQL_TEXT_BUFFER_OVERFLOW = -2,
    SQL_TEXT_REPLACEMENT_USED = -3
};

// Converts `length` bytes of text in the process's native code set into the internal multibyte
// form in `target` of `targetSize` bytes (no NUL is written). Returns the bytes written, or one
// of the errors above.
//
// Interim, until the text layer's converters are available: the native code set is taken as
// ISO 8859-1. ASCII and the bytes 0xA0-0xFF stand for themselves; the C1 controls 0x80-0x9F have
// no one-byte form in the internal text and are an illegal sequence; a NUL byte ends the text.
int SQLTextNativeToTss(const char *source, int length, char *target, int targetSize);

// Converts `length` bytes of UTF-16 (two bytes per unit, low byte first) into the internal
// multibyte form, as SQLTextNativeToTss. An odd last byte is an illegal sequence.
//
// Interim, until the text layer's converters are available: units U+0001-U+007F and
// U+00A0-U+00FF become their one byte; a unit U+0000 ends the text; a lone or paired surrogate is
// an illegal sequence; every other character (the C1 controls included) has no form here and is
// left out, and the result is then SQL_TEXT_REPLACEMENT_USED.
int SQLTextUtf16ToTss(const char *source, int length, char *target, int targetSize);
