#!/usr/bin/env python3
"""Builds the TSS index numbering, its Unicode tables and the code-set tables.

Every character that one of the text layer's code sets can hold gets one TSS index (a 16-bit
number) where the numbering has room for it; the single-byte sets come first, each with the
characters it adds to the sets before it in rows of a fixed extent, then the characters of the
double-byte sets grouped by kind around a few fixed blocks, up to the fixed last index 36080.
Index values are stored text, so the numbering never grows: what finds no place (private-use
characters of BIG5/CP950 beyond the room, two later additions to the Greek set) gets no index,
and conversions substitute it. The code sets' characters come from the system ICU's converters
(the Johab set, which ICU lacks, from Python's own codec); singleton decompositions and
combining classes from ICU's character data. The run prints, for every code set, the characters
that have no index.

Usage: tssgen.py [--out text/tss_tables_gen.cpp] [--check]
  --check  rebuild and compare with the checked-in file instead of writing it.
The run fails (exit 1) when a stated property of the tables does not hold.
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from icu import Icu  # noqa: E402

NONE = 0xFFFF
UNICODE_32 = (3, 2, 0, 0)

# Code points that never get an index: ASCII and C1 travel as themselves, U+FFFD and U+26A0 are
# the replacement characters, U+F8E0..U+F8EF are the CF characters.
def excluded(u):
    return u < 0xA0 or u == 0xFFFD or u == 0x26A0 or 0xF8E0 <= u <= 0xF8EF


LDC = [0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524, 0x251C, 0x2534, 0x2500, 0x2502, 0x253C]
BOX_SLOTS = [0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534,
             0x253C]


class Problems:
    def __init__(self):
        self.items = []

    def fail(self, text):
        self.items.append(text)


problems = Problems()
notes = []


def note(text):
    notes.append(text)


# ---------------------------------------------------------------------------------------------
# Single-byte sets: an ISO 8859 set (local index = byte - 0x80) and its Windows code page, whose
# characters outside the ISO set take the local index of their code-page byte (128..255).

class SingleByteSet:
    def __init__(self, key, iso_name, iso_cnv, cp_name, cp_cnv, max_collating, alternative,
                 order, high, iso_fix=None, fill_from_cp=None, no_room=()):
        self.key = key
        self.iso_name = iso_name
        self.iso_cnv = iso_cnv
        self.cp_name = cp_name
        self.cp_cnv = cp_cnv
        self.max_collating = max_collating
        self.alternative = alternative  # uses the alternative non-ISO table
        self.order = order              # sort key for the characters this set adds
        self.high = high                # last TSS index of the set's rows (fixed numbering)
        self.iso_fix = iso_fix or {}    # byte -> code point replacing ICU's mapping
        self.fill_from_cp = fill_from_cp  # bytes the ISO set takes from its code page
        # Characters of the set that its rows have no room for: they stay characters of the
        # set (the bytes are valid) but get no TSS index, so conversions substitute them.
        self.no_room = set(no_room)


def latin1_order(u):
    first = [0x2018, 0x2019, 0x201C, 0x201D, 0x2026, 0x2013, 0x2014, 0x00A0, 0x2022, 0x20AC]
    return (first.index(u), 0) if u in first else (len(first), u)


def cyrillic_order(u):
    if u == 0x0401:
        return (0, u)
    return (1 if 0x0410 <= u <= 0x044F else 2, u)


def arabic_order(u):
    if u in (0x200C, 0x200D):
        return (0, u)
    return (1 if 0x0600 <= u <= 0x06FF else 2, u)


def hebrew_order(u):
    return (0 if 0x0590 <= u <= 0x05FF else 1, u)


def plain_order(u):
    return (0, u)


SINGLE_BYTE_SETS = [
    SingleByteSet('latin1', 'ISO8859-1', 'ISO-8859-1', 'CP1252', 'windows-1252', 90, False,
                  latin1_order, 122, iso_fix={0xA4: 0x20AC}),
    SingleByteSet('latin2', 'ISO8859-2', 'ISO-8859-2', 'CP1250', 'windows-1250', 175, False,
                  plain_order, 175),
    SingleByteSet('cyrillic', 'ISO8859-5', 'ISO-8859-5', 'CP1251', 'windows-1251', 207, False,
                  cyrillic_order, 270),
    SingleByteSet('arabic', 'ISO8859-6', 'ISO-8859-6', 'CP1256', 'windows-1256', 255, True,
                  arabic_order, 334),
    # The Greek set in its current edition (0xA4 euro sign, 0xB4 tonos, as its code page). The
    # Greek rows (335..406) hold the 1987 edition and its code page; the two later additions,
    # 0xA5 drachma sign and 0xAA ypogegrammeni, have no room there.
    SingleByteSet('greek', 'ISO8859-7', 'ibm-9005_X110-2007', 'CP1253', 'windows-1253', 191,
                  False, plain_order, 406, no_room=(0x20AF, 0x037A)),
    # The Hebrew set also holds the points and punctuation of its code page at 0xC0..0xDE.
    SingleByteSet('hebrew', 'ISO8859-8', 'ISO-8859-8', 'CP1255', 'windows-1255', 250, False,
                  hebrew_order, 459, fill_from_cp=range(0xC0, 0xDF)),
    SingleByteSet('latin5', 'ISO8859-9', 'ISO-8859-9', 'CP1254', 'windows-1254', 90, False,
                  plain_order, 463),
    SingleByteSet('thai', 'ISO8859-11', 'ISO-8859-11', 'CP874', 'windows-874', 237, False,
                  plain_order, 550),
    SingleByteSet('baltic', 'ISO8859-13', 'ISO-8859-13', 'CP1257', 'windows-1257', 221, True,
                  plain_order, 576),
]


_canon_cache = {}


def canonical(icu, u):
    """u with its singleton canonical decompositions applied (U+2126 OHM SIGN -> U+03A9, a CJK
    compatibility ideograph -> its unified ideograph): a code set's character is indexed under the
    character it is canonically equal to."""
    if u not in _canon_cache:
        v = u
        while True:
            dec = icu.raw_decomposition(v)
            if dec is None or len(dec) != 1:
                break
            v = dec[0]
        _canon_cache[u] = v
    return _canon_cache[u]


def single(icu, cnv, byte):
    """The character of one byte, or None (no mapping, a control, a private-use stand-in for an
    unassigned byte, or a character that is never indexed)."""
    r = icu.decode(cnv, bytes([byte]))
    if r is None or len(r) != 1 or excluded(r[0]) or is_pua(r[0]):
        return None
    return canonical(icu, r[0])


def build_single_byte(icu, s):
    """Fills s.iso_u (128 code points or None), s.ext_u (byte -> code point for the code page's
    additions), s.code_to_index and s.index_to_code."""
    iso = [None] * 128
    for b in range(0x80, 0x100):
        iso[b - 0x80] = s.iso_fix.get(b, single(icu, s.iso_cnv, b))
    if s.fill_from_cp:
        for b in s.fill_from_cp:
            u = single(icu, s.cp_cnv, b)
            if iso[b - 0x80] is None and u is not None and u not in iso:
                iso[b - 0x80] = u
    s.iso_u = iso
    s.ext_u = {}
    s.code_to_index = [0] * 128
    s.index_to_code = [0] * 128
    for b in range(0x80, 0x100):
        u = single(icu, s.cp_cnv, b)
        if u is not None and u in iso:
            j = iso.index(u)
            s.code_to_index[b - 0x80] = j
            if s.index_to_code[j] == 0:
                s.index_to_code[j] = b
        else:
            # Not in the ISO set (or no character): the code-page byte is the local index.
            s.code_to_index[b - 0x80] = b
            if u is not None:
                s.ext_u[b] = u


# ---------------------------------------------------------------------------------------------
# Double-byte sets: local index <-> bytes as the converter classes compute them.

def sjis_bytes(local):
    if local < 63:
        return bytes([0xA1 + local])
    k = local - 63
    r, c = divmod(k, 188)
    return bytes([r + 0x81 if r <= 30 else r + 0xC1, c + 0x40 if c <= 62 else c + 0x41])


def sjis_local(data):
    if len(data) == 1:
        return data[0] - 0xA1 if 0xA1 <= data[0] <= 0xDF else None
    f, s = data
    row = f - 0x81 if f < 0xE0 else f - 0xC1
    cell = s - 0x40 - (1 if s >= 0x80 else 0)
    return 63 + row * 188 + cell


def cp932_fold(f, s):
    """The local index of a CP932 pair with lead byte 0xFA..0xFC (IBM extensions), folded onto
    the duplicate code that the set writes."""
    row = f - 0xC1
    cell = s - 0x40 - (1 if s >= 0x80 else 0)
    d = row * 188 + cell
    if 10716 <= d <= 10725:
        d -= 2082
    elif 10726 <= d <= 10735:
        d -= 9578
    elif 10736 <= d <= 10739:
        d -= 2092
    elif d == 10740:
        d = 1201
    elif d == 10741:
        d = 1193
    elif d == 10742:
        d = 1195
    elif d == 10743:
        d = 1217
    else:
        d -= 2472
    return d + 63


def row_bytes(first_base, per_row, second_of):
    def f(local):
        r, c = divmod(local, per_row)
        return bytes([r + first_base, second_of(c)])
    return f


def row_local(first_base, per_row, cell_of):
    def f(data):
        if len(data) != 2:
            return None
        c = cell_of(data[1])
        return None if c is None else (data[0] - first_base) * per_row + c
    return f


def gbk_cell(s):
    if 0x40 <= s <= 0x7E:
        return s - 0x40
    if 0x80 <= s <= 0xFE:
        return s - 0x41
    return None


def big5_cell(s):
    if 0x40 <= s <= 0x7E:
        return s - 0x40
    if 0xA1 <= s <= 0xFE:
        return s - 0x62
    return None


def ks_cell(s):
    return s - 0x41 if 0x41 <= s <= 0xFE else None


class DoubleByteSet:
    def __init__(self, key, name, size, to_bytes, to_local, decode, encode, max_collating):
        self.key = key
        self.name = name
        self.size = size
        self.to_bytes = to_bytes
        self.to_local = to_local
        self.decode = decode
        self.encode = encode
        self.max_collating = max_collating


def icu_decoder(icu, cnv):
    def d(data):
        r = icu.decode(cnv, data)
        return r
    return d


def icu_encoder(icu, cnv):
    return lambda u: icu.encode(cnv, u)


def johab_decode(data):
    try:
        s = data.decode('johab')
    except UnicodeDecodeError:
        return None
    return [ord(ch) for ch in s]


def johab_encode(u):
    try:
        return chr(u).encode('johab')
    except UnicodeEncodeError:
        return None


def double_byte_sets(icu):
    cp932 = 'ibm-943_P15A-2003'
    return [
        DoubleByteSet('japanese', 'Japanese (JIS X 0208 rows, CP932)', 63 + 47 * 188,
                      sjis_bytes, sjis_local, icu_decoder(icu, cp932), icu_encoder(icu, cp932),
                      90),
        DoubleByteSet('gbk', 'CP936', 126 * 190,
                      row_bytes(0x81, 190, lambda c: c + 0x40 if c <= 62 else c + 0x41),
                      row_local(0x81, 190, gbk_cell), icu_decoder(icu, 'windows-936-2000'),
                      icu_encoder(icu, 'windows-936-2000'), 90),
        DoubleByteSet('big5', 'CP950', 119 * 157,
                      row_bytes(0x88, 157, lambda c: c + 0x40 if c <= 62 else c + 0x62),
                      row_local(0x88, 157, big5_cell), icu_decoder(icu, 'windows-950-2000'),
                      icu_encoder(icu, 'windows-950-2000'), 90),
        DoubleByteSet('korean', 'CP949', 126 * 190, row_bytes(0x81, 190, lambda c: c + 0x41),
                      row_local(0x81, 190, ks_cell), icu_decoder(icu, 'windows-949-2000'),
                      icu_encoder(icu, 'windows-949-2000'), 90),
        DoubleByteSet('johab', 'CP1361', 118 * 190, row_bytes(0x84, 190, lambda c: c + 0x41),
                      row_local(0x84, 190, ks_cell), johab_decode, johab_encode, 90),
    ]


def build_double_byte(icu, d):
    """d.local_u: local index -> code point or None; d.dropped: characters without an index."""
    d.local_u = [None] * d.size
    d.dropped = []
    for local in range(d.size):
        data = d.to_bytes(local)
        r = d.decode(data)
        if r is None:
            continue
        if len(r) != 1 or r[0] > 0xFFFF or excluded(r[0]):
            d.dropped.append((data.hex(), r))
            continue
        d.local_u[local] = canonical(icu, r[0])


# ---------------------------------------------------------------------------------------------
# The numbering.

FIXED_BLOCKS = [  # (first index, code points) placed exactly
    (630, BOX_SLOTS),
    (672, list(range(0x3041, 0x3094))),
    (755, list(range(0x30A1, 0x30F7))),
    (7750, list(range(0xFF61, 0xFFA0))),
    (24574, list(range(0xAC00, 0xD7A4))),
]


def is_fullwidth(u):
    return 0xFF01 <= u <= 0xFF60 or 0xFFE0 <= u <= 0xFFE6


def is_pua(u):
    return 0xE000 <= u <= 0xF8FF


def is_jamo(u):
    return 0x3131 <= u <= 0x318F or 0x1100 <= u <= 0x11FF


def is_enclosed(u):
    return 0x3200 <= u <= 0x32FF or 0x2460 <= u <= 0x24FF


def is_ideograph(u):
    return 0x3400 <= u <= 0x4DBF or 0x4E00 <= u <= 0x9FFF or 0xF900 <= u <= 0xFAFF


def is_cjk_symbol(u):
    return 0x3000 <= u <= 0x30FF or 0x3190 <= u <= 0x31FF


def is_symbol(u):
    return not (is_fullwidth(u) or is_pua(u) or is_jamo(u) or is_enclosed(u) or
                is_ideograph(u) or is_cjk_symbol(u) or 0xAC00 <= u <= 0xD7A3 or
                0xFF61 <= u <= 0xFF9F)


def jamo_order(u):
    """Hangul Jamo first, then the enclosed CJK letters, then the enclosed alphanumerics."""
    return (0 if is_jamo(u) else 1 if 0x3200 <= u <= 0x32FF else 2, u)


LAST_INDEX = 36080  # the numbering is 0..LAST_INDEX

# Blocks that hold one kind of character: (first, last, kind, order). A kind fills the free
# places of its block in its order; what does not fit goes to the free places outside every
# block, like the characters of no block (ideographs, the other symbols). Blocks are filled in
# this order, so the enclosed alphanumerics go to the Jamo block before the symbols are placed.
# The free places outside the blocks outnumber the code sets' other characters: the private-use
# characters that follow the private-use block in code-point order take what is left, and the
# rest of them are left out.
KIND_BLOCKS = [
    (35855, 36079, lambda u: is_jamo(u) or is_enclosed(u), jamo_order),
    (17817, 19502, is_pua, None),
    (4994, 5090, is_fullwidth, None),
    (656, 840, is_cjk_symbol, None),
    (577, 655, is_symbol, None),
]


def number_double_byte(rest, first):
    """Places the characters of the double-byte sets on the indexes `first`..LAST_INDEX: the
    fixed blocks at their places, each kind block with its kind, the free places outside the
    blocks (from `first` upwards) with the CJK symbols that did not fit their block (below the
    ideographs, 848), then the ideographs, the other characters, and last the private-use
    characters that did not fit theirs. Returns (the code points of `first`..LAST_INDEX, the
    characters that found no place). Only private-use characters may be left out."""
    slots = {}
    rest = set(rest)
    for start, cps in FIXED_BLOCKS:
        for i, u in enumerate(cps):
            if u not in rest:
                problems.fail('fixed block at %d: U+%04X is in no code set' % (start, u))
                continue
            slots[start + i] = u
            rest.discard(u)
    in_block = set()
    for start, last, member, order in KIND_BLOCKS:
        in_block.update(range(start, last + 1))
        places = [i for i in range(start, last + 1) if i not in slots]
        kind = sorted((u for u in rest if member(u)), key=order)
        for at, u in zip(places, kind):
            slots[at] = u
            rest.discard(u)
        if len(kind) < len(places):
            problems.fail('block %d..%d: %d places, %d characters' %
                          (start, last, len(places), len(kind)))

    cjk = sorted(u for u in rest if is_cjk_symbol(u))
    ideographs = sorted(u for u in rest if is_ideograph(u))
    pua = sorted(u for u in rest if is_pua(u))
    others = sorted(u for u in rest if not (is_cjk_symbol(u) or is_ideograph(u) or is_pua(u)))
    queues = [cjk, ideographs, others, pua]
    heads = [0] * len(queues)
    for at in range(first, LAST_INDEX + 1):
        if at in slots or at in in_block:
            continue
        for q in ([0, 1, 2, 3] if at < 848 else [1, 2, 0, 3]):
            if heads[q] < len(queues[q]):
                slots[at] = queues[q][heads[q]]
                heads[q] += 1
                break
    left_out = [u for q, h in zip(queues, heads) for u in q[h:]]
    holes = [i for i in range(first, LAST_INDEX + 1) if i not in slots]
    if holes:
        problems.fail('%d indexes between %d and %d have no character (first %d)' %
                      (len(holes), first, LAST_INDEX, holes[0]))
    if any(not is_pua(u) for u in left_out):
        problems.fail('characters other than private-use ones left out: %s' % ' '.join(
            'U+%04X' % u for u in left_out if not is_pua(u)))
    return [slots[i] for i in range(first, LAST_INDEX + 1) if i in slots], left_out


def build_numbering(icu, sb_sets, db_sets):
    """The numbering: to_u (TSS index -> code point) and index_of (code point -> TSS index).
    Characters of a code set that the numbering has no room for have no entry in index_of."""
    to_u = []
    index_of = {}

    def add(u):
        index_of[u] = len(to_u)
        to_u.append(u)

    for s in sb_sets:
        chars = {u for u in s.iso_u if u is not None} | set(s.ext_u.values())
        new = sorted((u for u in chars if u not in index_of and u not in s.no_room), key=s.order)
        for u in new:
            add(u)
        if len(to_u) - 1 != s.high:
            problems.fail('%s: the rows end at %d, not %d' % (s.key, len(to_u) - 1, s.high))
    rest = set()
    for d in db_sets:
        rest |= {u for u in d.local_u if u is not None and u not in index_of}
    placed, left_out = number_double_byte(rest, len(to_u))
    for u in placed:
        add(u)
    return to_u, index_of, left_out


def singletons(icu, index_of):
    """Code points of Unicode 3.2 whose canonical decomposition is one indexed character."""
    out = {}
    for u in range(0xA0, 0x10000):
        if u in index_of or excluded(u) or 0xD800 <= u <= 0xDFFF:
            continue
        if icu.age(u) > UNICODE_32 or icu.age(u) == (0, 0, 0, 0):
            continue
        dec = icu.raw_decomposition(u)
        if dec is not None and len(dec) == 1 and dec[0] in index_of:
            out[u] = index_of[dec[0]]
    return out


def two_stage(to_u, extra):
    full = [NONE] * 0x10000
    for i, u in enumerate(to_u):
        full[u] = i
    for u, i in extra.items():
        full[u] = i
    stage1 = []
    stage2 = [NONE] * 16
    for row in range(4096):
        block = full[row * 16:(row + 1) * 16]
        if all(x == NONE for x in block):
            stage1.append(0)
        else:
            stage1.append(len(stage2))
            stage2.extend(block)
    return full, stage1, stage2


# ---------------------------------------------------------------------------------------------
# Code-set tables.

class Table:
    def __init__(self, key, to_tss, max_collating, ranges=(), classes=(), window=True):
        self.key = key
        self.to_tss = to_tss
        self.max_collating = max_collating
        self.ranges = list(ranges)
        self.classes = list(classes)
        if window:
            present = [t for t in to_tss if t != NONE]
            self.low = 0 if key in ISO_KEYS else min(present)
            self.high = max(present)
            self.from_tss = [NONE] * (self.high - self.low + 1)
        else:
            self.low, self.high, self.from_tss = 0, NONE, None


ISO_KEYS = {s.key for s in SINGLE_BYTE_SETS}


def choose_from_tss(table, preferred):
    """Fills table.from_tss: for each TSS index the local index that writes it (`preferred` gives
    the local index the set itself writes for a code point, or None)."""
    candidates = {}
    for local, t in enumerate(table.to_tss):
        if t != NONE:
            candidates.setdefault(t, []).append(local)
    dups = 0
    for t, locals_ in candidates.items():
        pick = locals_[0]
        if len(locals_) > 1:
            dups += len(locals_) - 1
            p = preferred(t)
            if p in locals_:
                pick = p
        table.from_tss[t - table.low] = pick
    table.duplicates = dups


def combining(icu, iso_u):
    ranges, classes = [], []
    for j, u in enumerate(iso_u):
        c = icu.ccc(u) if u is not None else 0
        if c:
            classes.append((j, c))
            if ranges and ranges[-1][1] == j - 1:
                ranges[-1][1] = j
            else:
                ranges.append([j, j])
    return [tuple(r) for r in ranges], classes


def build_tables(icu, sb_sets, db_sets, to_u, index_of):
    tables = []
    for s in sb_sets:
        to_tss = [NONE] * 256
        for j, u in enumerate(s.iso_u):
            if u is not None:
                to_tss[j] = index_of.get(u, NONE)
        for b, u in s.ext_u.items():
            to_tss[b] = index_of[u]
        ranges, classes = combining(icu, s.iso_u)
        t = Table(s.key, to_tss, s.max_collating, ranges, classes)
        choose_from_tss(t, lambda _t: None)
        if t.high != s.high:
            problems.fail('%s: window high %d, numbering %d' % (s.key, t.high, s.high))
        s.table = t
        tables.append(t)
    for key, members in (('noniso', [s for s in sb_sets if not s.alternative]),
                         ('noniso_alt', [s for s in sb_sets if s.alternative])):
        to_tss = [NONE] * 128
        owner = [None] * 128
        conflicts = []
        for s in members:
            for b, u in sorted(s.ext_u.items()):
                k = b - 128
                if to_tss[k] == NONE:
                    to_tss[k], owner[k] = index_of[u], s.key
                elif to_tss[k] != index_of[u]:
                    conflicts.append('%s 0x%02X U+%04X (kept U+%04X of %s)' %
                                     (s.cp_name, b, u, to_u[to_tss[k]], owner[k]))
        t = Table(key, to_tss, 90, window=False)
        t.conflicts = conflicts
        t.duplicates = 0
        tables.append(t)
    # What each set reads from 0x9B 0x9C 0x9D b3: its own code page's addition at that byte,
    # else the shared table's character (written by another set), so that a set's own
    # characters come back even where the shared table kept another code page's character.
    shared = {t.key: t for t in tables if t.key in ('noniso', 'noniso_alt')}
    for s in sb_sets:
        base = shared['noniso_alt' if s.alternative else 'noniso']
        to_tss = list(base.to_tss)
        for b, u in s.ext_u.items():
            to_tss[b - 128] = index_of[u]
        t = Table('ext_' + s.key, to_tss, 90, window=False)
        t.duplicates = 0
        tables.append(t)
    for d in db_sets:
        to_tss = [NONE if u is None else index_of.get(u, NONE) for u in d.local_u]
        t = Table(d.key, to_tss, d.max_collating)

        def preferred(tidx, d=d):
            data = d.encode(to_u[tidx])
            return None if data is None else d.to_local(data)
        choose_from_tss(t, preferred)
        d.table = t
        tables.append(t)
    return tables


# ---------------------------------------------------------------------------------------------
# Checks against ICU (and Python's Johab codec): every character of every code set of the
# registry reads to the code point its TSS index stands for, and is written back.

REGISTRY = [  # name, table key, how its bytes are read
    ('ISO88591', 'latin1', 'iso'), ('BIG5', 'big5', 'db'), ('CP1250', 'latin2', 'cp'),
    ('CP1251', 'cyrillic', 'cp'), ('CP1252', 'latin1', 'cp'), ('CP1253', 'greek', 'cp'),
    ('CP1254', 'latin5', 'cp'), ('CP1255', 'hebrew', 'cp'), ('CP1256', 'arabic', 'cp'),
    ('CP1257', 'baltic', 'cp'), ('CP1361', 'johab', 'db'), ('CP874', 'thai', 'cp'),
    ('CP932', 'japanese', 'cp932'), ('CP936', 'gbk', 'db'), ('CP949', 'korean', 'db'),
    ('CP950', 'big5', 'db'), ('GB2312', 'gbk', 'db'), ('ISO88592', 'latin2', 'iso'),
    ('ISO88595', 'cyrillic', 'iso'), ('ISO88596', 'arabic', 'iso'), ('ISO88597', 'greek', 'iso'),
    ('ISO88598', 'hebrew', 'iso'), ('ISO88599', 'latin5', 'iso'), ('ISO8859B', 'thai', 'iso'),
    ('ISO8859D', 'baltic', 'iso'), ('JOHAB', 'johab', 'db'), ('KANJIEUC', 'japanese', 'euc'),
    ('SHIFTJIS', 'japanese', 'sjis'), ('WANSUNG', 'korean', 'db'),
]


def check_registry(icu, sb_by_key, db_by_key, to_u, unindexed, summary):
    """Reads every character of every registry name through its table. A character whose code
    point is in `unindexed` (no room in the numbering) must have no index; it is listed in the
    summary, by code set, with its bytes."""
    lost = []

    def through(table, local, expect, what):
        expect = canonical(icu, expect)
        t = table.to_tss[local] if local < len(table.to_tss) else NONE
        if expect in unindexed:
            if t != NONE:
                problems.fail('%s: U+%04X has no index but reads as %d' % (what, expect, t))
            lost.append((local, what.split(' ')[1], expect))
            return
        if t == NONE:
            problems.fail('%s: no index' % what)
            return
        if to_u[t] != expect:
            problems.fail('%s: index %d is U+%04X, not U+%04X' % (what, t, to_u[t], expect))
            return
        back = table.from_tss[t - table.low]
        if back == NONE or table.to_tss[back] != t:
            problems.fail('%s: index %d does not lead back' % (what, t))

    for name, key, how in REGISTRY:
        count = 0
        lost.clear()
        if how in ('iso', 'cp'):
            s = sb_by_key[key]
            for b in range(0xA0 if how == 'iso' else 0x80, 0x100):
                if how == 'iso':
                    u, local = s.iso_u[b - 0x80], b - 0x80
                else:
                    u, local = single(icu, s.cp_cnv, b), s.code_to_index[b - 0x80]
                    if u is not None and local < 128 and s.index_to_code[local] != b:
                        problems.fail('%s 0x%02X: written as 0x%02X' %
                                      (name, b, s.index_to_code[local]))
                if u is None:
                    continue
                through(s.table, local, u, '%s 0x%02X' % (name, b))
                count += 1
        else:
            d = db_by_key[key]
            for local, u in enumerate(d.local_u):
                if u is None:
                    continue
                through(d.table, local, u, '%s %s' % (name, d.to_bytes(local).hex()))
                count += 1
            if how == 'cp932':
                for f in (0xFA, 0xFB, 0xFC):
                    for sb in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
                        r = icu.decode('ibm-943_P15A-2003', bytes([f, sb]))
                        if r is None:
                            continue
                        through(d.table, cp932_fold(f, sb), r[0], '%s %02x%02x' % (name, f, sb))
                        count += 1
            if how == 'euc':
                # The EUC pair of each JIS X 0208 code names the same local index as Shift JIS.
                for local in range(63, d.size):
                    k = local - 63
                    euc = bytes([k // 94 + 0xA1, k % 94 + 0xA1])
                    r = icu.decode('euc-jp-2007', euc)
                    if r is not None and d.local_u[local] is None:
                        summary.append('  %s %s (U+%04X) is not in the shared Japanese table' %
                                       (name, euc.hex(), r[0]))
        summary.append('  %-8s %-9s %5d characters, %d without index' % (
            name, key, count - len(lost), len(lost)))
        for first, last, n in runs(lost):
            if n == 1:
                summary.append('    %s U+%04X' % first[1:])
            else:
                summary.append('    %s..%s U+%04X..U+%04X (%d)' % (
                    first[1], last[1], first[2], last[2], n))


def runs(lost):
    """Groups (local index, bytes, code point) triples into runs whose local indexes and code
    points both go up by one: (first triple, last triple, count) for each run."""
    out = []
    for item in sorted(lost, key=lambda x: x[2]):
        if out and item[0] == out[-1][1][0] + 1 and item[2] == out[-1][1][2] + 1:
            out[-1][1] = item
            out[-1][2] += 1
        else:
            out.append([item, item, 1])
    return out


# ---------------------------------------------------------------------------------------------
# Output.

def c_array(kind, name, values, per_line=20, fmt='%d'):
    lines = ['const %s %s[%d] = {' % (kind, name, len(values))]
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(fmt % v for v in values[i:i + per_line]) + ',')
    lines.append('};')
    return '\n'.join(lines)


def render(to_u, stage1, stage2, tables, sb_sets, singles):
    out = []
    out.append('// Generated by tools/tssgen/tssgen.py from the system ICU; do not edit.')
    out.append('// The TSS index numbering, its Unicode tables and the code-set tables.')
    out.append('// Rebuild: python3 tools/tssgen/tssgen.py; compare: python3 tools/tssgen/tssgen.py --check')
    out.append('// clang-format off')
    out.append('#include "text/tss_index.h"')
    out.append('')
    out.append('extern "C" {')
    out.append('')
    out.append('const uint32_t tss_index_count = %d;' % len(to_u))
    out.append('const uint32_t tss_unicode_stage2_count = %d;' % len(stage2))
    out.append('const uint32_t tss_singleton_count = %d;' % len(singles))
    out.append(c_array('uint16_t', 'tss_index_to_unicode', to_u))
    out.append(c_array('uint16_t', 'tss_unicode_stage1', stage1))
    out.append(c_array('uint16_t', 'tss_unicode_stage2', stage2))
    out.append('')
    out.append('}  // extern "C"')
    out.append('')
    out.append('namespace {')
    for t in tables:
        out.append(c_array('uint16_t', 'to_tss_%s' % t.key, t.to_tss))
        if t.from_tss is not None:
            out.append(c_array('uint16_t', 'from_tss_%s' % t.key, t.from_tss))
        if t.ranges:
            out.append('const TssCombiningRange ranges_%s[%d] = {%s};' % (
                t.key, len(t.ranges), ', '.join('{%d, %d}' % r for r in t.ranges)))
            out.append('const TssCombiningClass classes_%s[%d] = {%s};' % (
                t.key, len(t.classes), ', '.join('{%d, %d}' % c for c in t.classes)))
    out.append('}  // namespace')
    out.append('')
    out.append('extern "C" {')
    out.append('')
    for t in tables:
        out.append('TssCodeSetTable tss_table_%s = {' % t.key)
        out.append('    to_tss_%s, %s, %d, %d, %d,' % (
            t.key, 'from_tss_%s' % t.key if t.from_tss is not None else 'nullptr', t.low,
            t.high, t.max_collating))
        if t.ranges:
            out.append('    ranges_%s, %d, classes_%s, %d,' % (t.key, len(t.ranges), t.key,
                                                                len(t.classes)))
        else:
            out.append('    nullptr, 0, nullptr, 0,')
        out.append('    %d,' % len(t.to_tss))
        out.append('};')
    out.append('')
    for s in sb_sets:
        out.append('const CodePageTable tss_codepage_%s = {' % s.cp_name.lower())
        out.append('    {%s},' % ', '.join('0x%02X' % v for v in s.index_to_code))
        out.append('    {%s},' % ', '.join('0x%02X' % v for v in s.code_to_index))
        out.append('};')
    out.append('')
    out.append('}  // extern "C"')
    return '\n'.join(out) + '\n'


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument('--out', default=os.path.join(here, '..', '..', 'text', 'tss_tables_gen.cpp'))
    ap.add_argument('--check', action='store_true')
    args = ap.parse_args()

    icu = Icu()
    sb_sets = SINGLE_BYTE_SETS
    for s in sb_sets:
        build_single_byte(icu, s)
    db_sets = double_byte_sets(icu)
    for d in db_sets:
        build_double_byte(icu, d)
    to_u, index_of, left_out = build_numbering(icu, sb_sets, db_sets)
    singles = singletons(icu, index_of)
    full, stage1, stage2 = two_stage(to_u, singles)
    tables = build_tables(icu, sb_sets, db_sets, to_u, index_of)

    if len(to_u) != LAST_INDEX + 1:
        problems.fail('%d TSS indexes, not %d' % (len(to_u), LAST_INDEX + 1))
    if len(set(to_u)) != len(to_u) or 0 in to_u:
        problems.fail('index-to-Unicode table is not one-to-one without 0')
    for i, u in enumerate(to_u):
        if full[u] != i:
            problems.fail('index %d does not come back from U+%04X' % (i, u))
    summary = ['TSS indexes: %d' % len(to_u),
               'Code points with an index: %d (%d singletons)' % (
                   len(to_u) + len(singles), len(singles)),
               'Stage 2: %d entries (%d blocks), %d empty rows' % (
                   len(stage2), len(stage2) // 16, stage1.count(0))]
    for s in sb_sets:
        summary.append('  %-9s window 0..%d, %d combining ranges, %d classes' % (
            s.key, s.table.high, len(s.table.ranges), len(s.table.classes)))
    for t in tables:
        if getattr(t, 'conflicts', None):
            summary.append('  %s: %d code-page bytes hold other characters in another set' %
                           (t.key, len(t.conflicts)))
            for c in t.conflicts:
                summary.append('    ' + c)
    for d in db_sets:
        summary.append('  %-9s %5d characters, window %d..%d, %d duplicates, %d without index' % (
            d.key, sum(u is not None for u in d.local_u), d.table.low, d.table.high,
            d.table.duplicates, len(d.dropped)))
        for data, r in d.dropped[:8]:
            summary.append('    %s -> %s' % (data, ' '.join('U+%04X' % x for x in r)))
    pua = sum(1 for u in to_u if is_pua(u))
    summary.append('Private-use characters: %d' % pua)
    summary.append('Singletons outside U+F900..U+FAFF: %s' % ' '.join(
        'U+%04X' % u for u in sorted(singles) if not 0xF900 <= u <= 0xFAFF))
    sb_by_key = {s.key: s for s in sb_sets}
    db_by_key = {d.key: d for d in db_sets}
    summary.append('Characters without index (no room): %d private-use, %s' % (
        len(left_out), ' '.join('U+%04X' % u for s in sb_sets for u in sorted(s.no_room))))
    unindexed = set(left_out) | {u for s in sb_sets for u in s.no_room}
    check_registry(icu, sb_by_key, db_by_key, to_u, unindexed, summary)

    text = render(to_u, stage1, stage2, tables, sb_sets, singles)
    print('\n'.join(summary))
    if problems.items:
        print('\n%d problems:' % len(problems.items), file=sys.stderr)
        for p in problems.items[:50]:
            print('  ' + p, file=sys.stderr)
        return 1
    if args.check:
        with open(args.out) as f:
            if f.read() != text:
                print('%s differs from a fresh build' % args.out, file=sys.stderr)
                return 1
        print('%s is up to date' % args.out)
        return 0
    with open(args.out, 'w') as f:
        f.write(text)
    print('wrote %s (%d bytes)' % (args.out, len(text)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
