// Conversion of a typed value into a value image: the bytes of a column in the data dictionary's
// field format for a host type, a host length and a depth. The exported fetch hands such images
// to the host's variables; the network update writes them into driver row images.
//
// Images by host type (an element whose NULL flag is set gives the NULL image):
//   1, 11                   1 byte, unsigned; NULL 0; a value outside 0..255: "22003"
//   2                       2 bytes, signed, big-endian; NULL 0; outside -32768..32767: "22003"
//   3, 7, 8, 9, 10, 12      4 bytes, signed, big-endian; NULL 0; outside the 32-bit range (a
//                           timestamp or a real of more bits): "22003"
//   4                       4 bytes, IEEE single, little-endian (a REAL as double, anything else
//                           as integer); NULL 0.0; an absolute value above 9.999999999999e31:
//                           "22003"
//   5                       8 bytes, IEEE double, little-endian; NULL 0.0
//   6, 14                   the text, blank-padded to the host length; NULL: host length blanks.
//                           A longer text fails with "22001" unless the excess is blanks, which
//                           are cut off. A host length of 0 (or -1) takes the text as it is.
//   17                      as 6, then one language byte: 0x7F for "und", 0xC0 | element index
//                           for the blank code "   ", 0x40 | the data-language index otherwise;
//                           NULL: blanks and 0x7F. An index above 63 or an unknown language:
//                           "23000" "MLV constraint: lang <code> not available"
//   15                      the raw bytes; NULL: host length zero bytes. Longer than a non-zero
//                           host length: "22001"; shorter than the host length: "22026"
//   13, 16 and other codes  nothing
// Numbers are taken from INTEGER, DATE and INTERVAL DAYS stores (32 bits), TIMESTAMP and INTERVAL
// SECONDS stores (64 bits) and REAL stores; texts from STRING and ML STRING stores; raw bytes from
// RAW stores. Any other pairing is a fatal internal error.
//
// Single-threaded: all images are written into one process-wide buffer, created with 64 bytes on
// first use, grown to the largest image needed and freed at process exit.
#pragma once

class SQLValueStore;

// Converts elements 0 .. depth - 1 of the array `store` (missing elements count as NULL), or a
// store that is no array as element 0 (further elements NULL), into images of `hostType` and
// `hostLength` (-1: unknown, taken as 0), written one after the other into the image buffer from
// byte `offset` on. Sets `*image` to the start of the buffer (byte 0, not `offset`) and
// `*imageLength` to the bytes written by this call. The image is valid until the next conversion.
// Depth below 1 writes nothing.
//
// Errors are SQLExceptions of the SQLSTATEs above with native error 205 (the bytes written so far
// stay in the buffer); std::bad_alloc when the buffer cannot grow.
void ValueStoreToFieldImage(int hostType, int hostLength, int depth, const SQLValueStore &store,
                            int offset, unsigned char **image, int *imageLength);
