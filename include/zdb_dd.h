/* The data dictionary: tables, columns, keys, references and domains of the application database.
 *
 * The records are built once per table by the dictionary loader from the dictionary dumps, kept
 * for the life of the process and shared by everybody who asks: callers read their fields and
 * never write or free them. All texts in them are NUL-terminated single-byte text. Records that
 * hold pointers keep the field order of the dictionary's historical layout with every pointer
 * widened to 8 bytes; the dumps on disk are text and hold no pointers. */
#ifndef ZDB_DD_H
#define ZDB_DD_H

#include <stdint.h>

#include "zdb_export.h"

/* Column and domain type codes (the dump letter in brackets). */
#define DD_TYPE_UNKNOWN 0
#define DD_TYPE_BYTE 1      /* b, B: 1 byte unsigned (B: boolean domain) */
#define DD_TYPE_SHORT 2     /* i: 2 bytes big-endian */
#define DD_TYPE_LONG 3      /* l: 4 bytes big-endian */
#define DD_TYPE_FLOAT 4     /* f: IEEE single, little-endian */
#define DD_TYPE_DOUBLE 5    /* d: IEEE double, little-endian */
#define DD_TYPE_STRING 6    /* s: fixed-width single-byte text, blank-padded */
#define DD_TYPE_DATE 7      /* t: day number, 4 bytes big-endian */
#define DD_TYPE_UTC 8       /* k: UTC time, 4 bytes big-endian */
#define DD_TYPE_TEXTNUM 9   /* u: text number, 4 bytes big-endian */
#define DD_TYPE_V 10        /* v: 4 bytes big-endian */
#define DD_TYPE_ENUM 11     /* e: 1 byte unsigned */
#define DD_TYPE_SET 12      /* p: 4 bytes big-endian, one bit per element */
#define DD_TYPE_COMBINED 13 /* c: no storage of its own; its children are stored */
#define DD_TYPE_MBSTRING 14 /* m: fixed-width text in the internal multibyte form */
#define DD_TYPE_RAW 15      /* r: raw bytes */

/* dd_column.flags */
#define DD_COL_ARRAY 0x001       /* depth above 1 */
#define DD_COL_MARKED 0x002      /* the dump's "F" attribute */
#define DD_COL_CHILD 0x004       /* child of a combined column */
#define DD_COL_REFERENCING 0x008 /* start of a dd_reference */
#define DD_COL_REF_CHILD 0x010   /* child of a combined referencing column (with 0x004) */
#define DD_COL_INACTIVE 0x020    /* in the row image, not stored by the drivers */
#define DD_COL_KEY 0x040         /* key column "_index<n>" */
#define DD_COL_IN_A 0x080        /* named in the dump's "A" section */
#define DD_COL_MULTILANG 0x200   /* one element per data language */

/* Dictionary mode bits (dd_table.mode_flags, dd_domain_dump.mode_flags). */
#define DD_MODE_NEW 0x04
#define DD_MODE_NORMAL 0x08
#define DD_MODE_LOAD_REFERRERS 0x10
#define DD_TABLE_MULTILANG 0x200
/* The table has a shadow table that must follow its deletes (set by whoever keeps one; no dump
 * line sets it). */
#define DD_TABLE_SHADOW 0x400

/* dd_reference.flags / dd_referrer.flags */
#define DD_REF_KIND_MASK 0x0003
#define DD_REF_UPDATE_MASK 0x001C
#define DD_REF_UPDATE_SHIFT 2
#define DD_REF_DELETE_MASK 0x00E0
#define DD_REF_DELETE_SHIFT 5
#define DD_REF_CHAR4_ZERO 0x0100
#define DD_REF_COMPANY 0x1000

#define DD_TABLE_NAME_LEN 8
#define DD_FULL_NAME_LEN 17
#define DD_MAX_KEY_LENGTH 500

ZDB_BEGIN_DECLS

typedef struct dd_column dd_column;
typedef struct dd_table dd_table;
typedef struct dd_domain dd_domain;

/* One constant of an enumeration or set domain in one language. */
typedef struct dd_enum_entry {
    const char *constant;    /* the constant's name, at most 16 characters */
    const char *description; /* its text in this language */
    uint32_t value;          /* the number (enumeration) or 1 << (number - 1) (set) */
} dd_enum_entry;

/* The constants of an enumeration or set domain in one language. */
typedef struct dd_enum_language {
    struct dd_enum_language *next;
    dd_enum_entry *entries;  /* entry_count entries, in dump order */
    uint8_t max_text_length; /* longest description in bytes (at most 255 is recorded) */
    uint8_t entry_count;
    char language; /* the language code character */
} dd_enum_language;

struct dd_domain {
    union {
        int32_t div_value;                /* other types: the DIV line's value */
        char conversion;                  /* string types (6, 14): the conversion character */
        dd_enum_language *enum_languages; /* enumerations and sets (11, 12) */
    };
    void *range;       /* compiled range expression, or NULL */
    const char *texts; /* five consecutive texts: legal, illegal, output and input format, error */
    int16_t length;    /* storage bytes of one value */
    uint8_t adjust;    /* the adjust character; 1 for a boolean byte domain */
    char name[13];     /* the name without its package code */
    uint8_t type;
    uint8_t digits_before;
    uint8_t digits_after;
    uint8_t rn_value;
    int16_t char_length;
    char package[2]; /* no terminator */
};

/* The domains of one package under one dictionary mode. */
typedef struct dd_domain_dump {
    char package[3];
    dd_domain *domains; /* domain_count domains sorted by name */
    uint16_t domain_count;
    uint8_t mode_flags; /* DD_MODE_NEW or DD_MODE_NORMAL */
} dd_domain_dump;

struct dd_column {
    union {
        dd_domain *domain;    /* a stored column's domain */
        dd_column **children; /* type 13: NULL-terminated child list; key column: its leaves */
    };
    uint16_t offset; /* place in the row image */
    uint16_t size;   /* bytes in the row image, all elements together */
    uint8_t depth;   /* array elements (data languages for a multi-language column), >= 1 */
    uint8_t type;
    uint8_t flags_low;                    /* low byte of flags */
    char full_name[DD_FULL_NAME_LEN + 1]; /* "table.column" */
    uint16_t flags;                       /* DD_COL_* */
};

typedef struct dd_key {
    dd_column **parts; /* NULL-terminated; combined columns allowed */
    int8_t number;     /* the number in the name of the key column */
    uint8_t active;    /* the index exists in the database */
    uint8_t duplicates;
} dd_key;

/* A reference from a column of this table to another table. */
typedef struct dd_reference {
    dd_column *column; /* the referencing column of this table */
    dd_table *table;   /* this table */
    char from_name[DD_FULL_NAME_LEN + 1];
    char to_name[DD_FULL_NAME_LEN + 1];
    char error_text[14];
    uint16_t flags;
} dd_reference;

/* A column of another table that references this table. */
typedef struct dd_referrer {
    char referrer_name[DD_FULL_NAME_LEN + 1];
    uint16_t flags;
} dd_referrer;

struct dd_table {
    dd_column *columns;      /* column_count, sorted by the name after the point */
    dd_column *key_column;   /* what references to this table lead to, or NULL */
    dd_key *keys;            /* key_count, dump order */
    uint16_t *column_groups; /* NULL, or {groups, {count, indexes...}...} */
    dd_column *refcnt_update_column;
    dd_column *refcnt_delete_column;
    uint16_t *column_runs; /* (offset, length) pairs, ended by a length 0 */
    char header_text_u[14];
    char header_text_d[14];
    unsigned char *default_row; /* internal_length bytes */
    dd_reference *references;   /* reference_count, sorted by the column part of from_name */
    dd_referrer *referrers;     /* referrer_count */
    char name[DD_TABLE_NAME_LEN + 1];
    int16_t real_length;
    int16_t internal_length; /* real_length + 6 */
    int16_t column_count;
    int16_t reference_count;
    int16_t referrer_count;
    uint8_t key_count;
    uint16_t mode_flags;       /* DD_MODE_NEW or DD_MODE_NORMAL, and DD_TABLE_MULTILANG */
    dd_column **s_columns;     /* NULL or the NULL-terminated "S" section */
    dd_column *rcd_utc_column; /* the column "rcd_utc", or NULL */
};

/* The dictionary of a table: `name` must be exactly 8 characters, not begin with a blank and
 * hold no point, else NULL at once with zdb_errno untouched. Otherwise the table is taken from
 * the cache or loaded from its dump; NULL when it cannot be loaded (zdb_errno 513: no dump file,
 * 512: a dump with inconsistent content). */
ZDB_API dd_table *ddtable(const char *name);

/* A column by its full name "table.column" (5 letters, 3 digits, a point and a column name of 2
 * to 8 characters: a letter or "_", then letters, digits, "_" or points). NULL, zdb_errno
 * untouched, for a name of another form; NULL when the table cannot be loaded or has no such
 * column. */
ZDB_API dd_column *ddcolumn(const char *full_name);

/* Selects the dictionary mode: 1 the normal dictionary, 3 the new dictionary (the ".new" dumps),
 * 4 also loads the tables that reference a loaded table. Any other value is logged and ignored.
 * Every call forgets the last table found. Returns 0. */
ZDB_API int init_dd_mode(int mode);

ZDB_END_DECLS

#endif
