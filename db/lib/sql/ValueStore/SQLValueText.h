// The text services that typed values need from the text layer: equality and ordering of texts in
// the internal multibyte form, case conversion, and conversion of host text into that form.
//
// Every value-store operation on text goes through these few functions, which hand the work to
// the text layer (its collation, case tables and converters).
// Texts are given with their own byte lengths; they need not be NUL-terminated, and a NUL inside
// the length ends a text early for the ordering (as the text layer does).
#pragma once

// Equality as used for SQL '=': 1 when the common part of the two texts is byte-equal and the
// longer one holds only blanks (0x20) beyond it, else 0. Negative lengths count as 0.
int SQLTextEqual(const char *a, int lengthA, const char *b, int lengthB);

// Ordering of two texts by the text layer's collation: negative, 0 or positive as a sorts before,
// equal to or after b. The shorter text is read as padded with blanks.
int SQLTextCollate(const char *a, int lengthA, const char *b, int lengthB);

// Converts the first `length` bytes of `text` in place to upper case (upper = 1) or lower case,
// through the text layer's case tables (ICU in its Unicode mode). A NUL ends the conversion.
void SQLTextConvertCase(char *text, int length, int upper);

// Conversion results below 0 (the text layer's own codes).
enum SQLTextConversionError {
    SQL_TEXT_ILLEGAL_SEQUENCE = -1,
    SQL_TEXT_BUFFER_OVERFLOW = -2,
    SQL_TEXT_REPLACEMENT_USED = -3
};

// Converts `length` bytes of text in the process's native code set into the internal multibyte
// form in `target` of `targetSize` bytes (no NUL is written; a NUL byte ends the source). Returns
// the bytes written, or one of the errors above; unconvertible characters are reported through
// the text layer's conversion-error hook.
int SQLTextNativeToTss(const char *source, int length, char *target, int targetSize);

// Converts `length` bytes of UTF-16 (two bytes per unit, low byte first) into the internal
// multibyte form, as SQLTextNativeToTss; a unit U+0000 ends the source.
int SQLTextUtf16ToTss(const char *source, int length, char *target, int targetSize);
