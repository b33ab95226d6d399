/* Company-number mapping.
 *
 * An installation may let several logical companies share the data of one physical company, per
 * table (an 8-character name), per module (a 5-character prefix) or per package (a 2-character
 * prefix). The file "lib/compnr<release>" lists the mapping as lines "name:physical:l1,l2,...".
 * A table that no entry names keeps every company as it is.
 *
 * The mapping is loaded once per process on first need. Its environment text ("root@host time")
 * names one version of one installation's mapping and travels to the drivers with it. A process
 * attached to shared memory (with the resource use_shm_info) takes the mapping of its environment
 * from there when another process placed it, and otherwise places the one it read for the others;
 * placed mappings are never changed. */
#ifndef DBCLIENT_C_COMPNR_H
#define DBCLIENT_C_COMPNR_H

#include <stdint.h>

#include "platform/al_stream.h"
#include "zdb_dd.h"
#include "zdb_export.h"

#define COMPNR_MAP_MAGIC 0xC0DA
/* Most logical companies a physical company can stand for (companies are 0 to 999). */
#define COMPNR_MAX_COMPANIES 1000
/* Longest line of a mapping file (characters, without the line end). */
#define COMPNR_LINE_MAX 254

ZDB_BEGIN_DECLS

typedef struct compnr_pair {
    int16_t logical;
    int16_t physical;
} compnr_pair;

/* The pairs of a map in insertion order; the array grows to 2 x capacity + 3. */
typedef struct compnr_pairs {
    int16_t capacity;
    int16_t count;
    compnr_pair pair[1]; /* capacity entries */
} compnr_pairs;

/* The logical companies that map to one physical company (only for pairs that change the
 * number). */
typedef struct compnr_physical {
    int16_t physical;
    struct compnr_physical *next; /* newest first */
    int16_t capacity;
    int16_t count;
    int16_t *logicals;
} compnr_physical;

typedef struct compnr_map {
    uint16_t magic;
    compnr_pairs *pairs;            /* null: no pairs */
    compnr_physical *physical_list; /* null: no physical company stands for others */
} compnr_map;

/* One name of the mapping file with its map. */
typedef struct compnr_entry {
    char *name;
    compnr_map map;
    struct compnr_entry *next; /* file order */
} compnr_entry;

/* Builds the environment text and the mapping. 0; -1 when the file's status cannot be read
 * (zdb_errno set by the stream layer) or memory runs out (zdb_errno 501, no mapping). A file with
 * inconsistent lines is logged as a whole in an "Inconsistent company mapping" block, sets
 * zdb_errno 401 and is ignored (every company maps to itself); the result is still 0. Loads only
 * once; later calls return 0. */
int load_compnr_map(void);
/* The map of the first entry whose name equals the table's first 8, then first 5, then first 2
 * characters; else the default map (no pairs). Loads the mapping on first use. Never null. */
const compnr_map *find_compnr_map(const char *table_name);
/* The physical company of a logical one: the pairs searched from the last; unmapped numbers are
 * returned unchanged. A null map maps nothing. */
int map_compnr(int logical, const compnr_map *map);
/* The logical companies mapped to `physical` into `out` (room for COMPNR_MAX_COMPANIES
 * entries); their number, 0 when none. */
int logicals_of_physical(const compnr_map *map, int16_t *out, int physical);
/* The logical company whose reads of table `child` show the rows of its company `company` that a
 * reference reaches from a parent row read in the logical company `reader` and kept in the
 * physical company `parent_physical` of the parent's map `parent_map`: `reader` when the child's
 * map maps it to `company`; else `parent_physical`, then each logical company of it (last first),
 * the first that the child's map maps to `company`; else `company`. */
int compnr_reached_reader(int reader, int parent_physical, const compnr_map *parent_map,
                          const char *child, int company);
/* 1 when the company is not mapped to another company, else 0. */
int is_physical_self(const compnr_map *map, int company);
/* For a company-dependent reference (DD_REF_COMPANY): 1 when `company`, mapped through the map
 * of the table `cursor_table`, differs from the cursor's physical company; else 0. */
int compnr_reference_differs(const dd_reference *reference, int company, const char *cursor_table,
                             int cursor_physical);
/* Writes the SEND_COMPNR payload: the environment text with its NUL, the number of entries
 * (32 bits), and per entry its name with NUL, the number of physical nodes (32 bits) and per node
 * the physical company, the count and the logical companies (16 bits each). Big-endian. 0, or -1
 * when the stream fails. */
int send_compnr_map(al_stream *stream);
/* Writes the mapping to standard output for diagnosis. */
void print_compnr_data(void);
/* The environment text of the loaded mapping ("" before loading or without a host name). */
const char *compnr_environment_text(void);
/* The head of the current mapping list (null: every table maps to itself). */
const compnr_entry *compnr_entries(void);
/* 1 when the mapping in use is the one shared through the shared-memory region, else 0. */
int compnr_map_in_shared_memory(void);
/* Forgets the mapping so that the next need loads it again (tests). */
void compnr_map_forget(void);

ZDB_END_DECLS

#endif
