// The dictionary description for diagnostics: every cached table and domain dump as text lines
// through a caller's output function.
#include "dbclient/c_dd_describe.h"

#include <cstdarg>
#include <cstdio>

#include "dbclient/c_domain.h"
#include "dbclient/qpd_dict.h"
#include "zdb_dd.h"

namespace {

// What the walks hand to their callbacks.
struct Sink {
    dd_describe_output_fn out;
};

void to_stderr(const char *text) {
    std::fputs(text, stderr);
}

// Formats one text into a bounded buffer (cut when longer) and hands it to `out`.
void emit(dd_describe_output_fn out, const char *format, ...) ZDB_PRINTF(2, 3);
void emit(dd_describe_output_fn out, const char *format, ...) {
    char text[DD_DESCRIBE_TEXT_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out(text);
}

void describe_reference(dd_describe_output_fn out, const dd_reference *ref) {
    emit(out, "ref from (%s) to (%s) err (%s) flag %o\n", ref->from_name, ref->to_name,
         ref->error_text, static_cast<unsigned>(ref->flags));
}

void describe_keys(dd_describe_output_fn out, const dd_table *t) {
    emit(out, "print key description:\n");
    for (int k = 0; k < t->key_count; ++k) {
        const dd_key &key = t->keys[k];
        emit(out, "\tnr (%d) active (%d) dupl (%d)\n", key.number, key.active, key.duplicates);
        for (int p = 0; key.parts != nullptr && key.parts[p] != nullptr; ++p)
            emit(out, "\t\tpart [%d] (%s)\n", p, key.parts[p]->full_name);
    }
    emit(out, "end of key description\n");
}

void describe_references(dd_describe_output_fn out, const dd_table *t,
                         dd_reference *const *referrer_refs) {
    emit(out, "print all from referencies of (%s)\n", t->name);
    for (int r = 0; r < t->reference_count; ++r) describe_reference(out, &t->references[r]);
    emit(out, "end of from referencies\n");
    emit(out, "print all to referencies of (%s)\n", t->name);
    for (int r = 0; r < t->referrer_count; ++r) {
        const dd_reference *resolved = referrer_refs != nullptr ? referrer_refs[r] : nullptr;
        if (resolved != nullptr)
            describe_reference(out, resolved);
        else
            emit(out, "ref to_prim f_name (%s) flag %o\n", t->referrers[r].referrer_name,
                 static_cast<unsigned>(t->referrers[r].flags));
    }
    emit(out, "end of to referencies\n");
}

// A default of blanks only says so instead of showing the blanks.
bool all_blank(const char *text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text != ' ') return false;
    return true;
}

void describe_column(dd_describe_output_fn out, const dd_table *t, const dd_column *c) {
    emit(out, "\tname (%s) offset %d type %o size %d dept %d flags %o\n", c->full_name, c->offset,
         static_cast<unsigned>(c->type), c->size, c->depth, static_cast<unsigned>(c->flags));
    // Combined and key columns hold their children where stored columns hold their domain.
    if (c->type == DD_TYPE_COMBINED || (c->flags & DD_COL_KEY)) {
        emit(out, "\tCombined\n");
        emit(out, "\tchildren: \n");
        for (int i = 0; c->children != nullptr && c->children[i] != nullptr; ++i)
            emit(out, "\t\t[%d] (%s)\n", i, c->children[i]->full_name);
        return;
    }
    if (c->domain != nullptr)
        emit(out, "\tdomain: (%.2s%s) type %o\n", c->domain->package, c->domain->name,
             static_cast<unsigned>(c->domain->type));
    char value[DD_DESCRIBE_TEXT_MAX];
    if (default_text(t, value, sizeof value, c) < 0) return;
    if (all_blank(value))
        emit(out, "\tdefault: all space\n");
    else
        emit(out, "\tdefault: (%s)\n", value);
}

// column_groups: {groups, {count, column indexes...}...}.
void describe_groups(const dd_table *t) {
    const uint16_t *w = t->column_groups;
    if (w == nullptr) return;
    const int groups = *w++;
    std::fprintf(stderr, "Nr rela %d\n", groups);
    for (int g = 0; g < groups; ++g) {
        const int count = *w++;
        std::fprintf(stderr, "Relation (%d elts):", count);
        for (int m = 0; m < count; ++m) {
            const int index = *w++;
            std::fprintf(stderr, " '%s'",
                         index < t->column_count ? t->columns[index].full_name : "?");
        }
        std::fprintf(stderr, " (end)\n");
    }
}

int describe_table(dd_table *t, dd_reference *const *referrer_refs, void *argument) {
    dd_describe_output_fn out = static_cast<Sink *>(argument)->out;
    emit(out, "file (%s) real_len %d int_len %d\n", t->name, t->real_length, t->internal_length);
    describe_keys(out, t);
    describe_references(out, t, referrer_refs);
    emit(out, "print all columns of (%s)\n", t->name);
    for (int i = 0; i < t->column_count; ++i) describe_column(out, t, &t->columns[i]);
    describe_groups(t);
    return 1;
}

void describe_domain(dd_describe_output_fn out, const dd_domain &d) {
    emit(out, "\t\tname (%.2s%s) type %o\n", d.package, d.name, static_cast<unsigned>(d.type));
    const bool text_type = d.type == DD_TYPE_STRING || d.type == DD_TYPE_MBSTRING;
    const bool enumerated = d.type == DD_TYPE_ENUM || d.type == DD_TYPE_SET;
    if (text_type && d.conversion != '\0') emit(out, "\t\tconvert %c\n", d.conversion);
    // A byte domain's adjust value 1 only marks it boolean; it is no adjust character.
    if (d.adjust != 0 && d.type != DD_TYPE_BYTE) emit(out, "\t\tadjust %c\n", d.adjust);
    dd_domain_texts texts;
    domain_texts(&d, &texts);
    if (*texts.legal != '\0') emit(out, "\t\tlechar (%s)\n", texts.legal);
    if (*texts.illegal != '\0') emit(out, "\t\tilchar (%s)\n", texts.illegal);
    // The range's text is known for the domains this process read from their dump.
    const char *range = domain_range_text(&d);
    if (range != nullptr && *range != '\0') emit(out, "\t\trange (%s)\n", range);
    if (*texts.output_format != '\0') emit(out, "\t\toformat (%s)\n", texts.output_format);
    if (*texts.input_format != '\0') emit(out, "\t\tiformat (%s)\n", texts.input_format);
    if (*texts.error != '\0') emit(out, "\t\tdom_err (%s)\n", texts.error);
    if (d.digits_before != 0) emit(out, "\t\tdigv %d\n", d.digits_before);
    if (d.digits_after != 0) emit(out, "\t\tdiga %d\n", d.digits_after);
    if (d.length != 0) emit(out, "\t\tclen %d\n", d.length);
    if (!enumerated) return;
    for (const dd_enum_language *l = d.enum_languages; l != nullptr; l = l->next) {
        emit(out, "\t\tenums language (%c)\n", l->language);
        emit(out, "\t\tcount (%d)\n", l->entry_count);
        for (int k = 0; k < l->entry_count; ++k)
            emit(out, "\t\t\tenum (%s) (%s) (%ld)\n", l->entries[k].constant,
                 l->entries[k].description, static_cast<long>(l->entries[k].value));
    }
}

int describe_domain_dump(dd_domain_dump *dump, void *argument) {
    dd_describe_output_fn out = static_cast<Sink *>(argument)->out;
    emit(out, "\tdomain list: (%s)\n", dump->package);
    for (int i = 0; i < dump->domain_count; ++i) describe_domain(out, dump->domains[i]);
    return 1;
}

}  // namespace

extern "C" void dd_description_dump(dd_describe_output_fn out) {
    if (out == nullptr) out = to_stderr;
    Sink sink{out};
    emit(out, "DD description\n");
    emit(out, "TABLES local description\n");
    dd_walk_tables(describe_table, &sink);
    emit(out, "DOMAIN local description\n");
    dd_walk_domain_dumps(describe_domain_dump, &sink);
}
