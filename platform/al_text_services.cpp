// The table of the text layer's services that the platform uses, with their plain forms.
#include "platform/al_text_services.h"

#include <cstring>

namespace {

void plain_store_text_mode(int) {}

int plain_log_text(const char *text, char *out, int size) {
    if (out == nullptr || size <= 0) return 0;
    if (text == nullptr) text = "";
    // The scan stops at size - 1 bytes, so a longer text is never read past the cut: "abcdef" with
    // size 5 stores "abcd" and returns 4.
    const size_t length = strnlen(text, static_cast<size_t>(size) - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

const char *plain_locale_name() {
    return "";
}

const char *plain_nls_locale_name(const char *) {
    return "";
}

unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

unsigned char ascii_upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The Latin-1 capitals (A-Z, 0xC0-0xDE without the multiplication sign) become small letters.
char *plain_lower(char *text) {
    if (text == nullptr) return text;
    for (char *p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // Both ranges lie 32 below their small letters, as 0xC0 does below 0xE0. Without the
        // exception 0xD7 would turn into the division sign, 0xF7.
        if (ascii_lower(c) != c || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            *p = static_cast<char>(c + 32);
    }
    return text;
}

int plain_to_wide(int length, uint32_t *out, const unsigned char *text, int slots) {
    if (out == nullptr || text == nullptr || slots < 1) return 0;
    int count = 0;
    // The length is tested before the byte is read, so text needs no NUL within it. One slot is
    // kept for the closing 0: length 5 with 4 slots stores 3 characters.
    for (; count < length && count < slots - 1 && text[count] != 0; ++count)
        out[count] = text[count];
    out[count] = 0;
    return count;
}

int plain_from_wide(uint32_t wc, unsigned char *out) {
    out[0] = static_cast<unsigned char>(wc & 0xFFu);
    return 1;
}

int plain_convert_case(unsigned char *text, int length, int upper) {
    // Goes by length alone, so a NUL does not end it, and unlike plain_lower it leaves bytes from
    // 0x80 up unchanged.
    for (int i = 0; i < length; ++i) text[i] = upper ? ascii_upper(text[i]) : ascii_lower(text[i]);
    return 0;
}

// The initialisers are positional and must follow the member order of al_text_services.
constexpr al_text_services kPlain = {plain_store_text_mode, plain_log_text,    plain_locale_name,
                                     plain_nls_locale_name, plain_lower,       plain_to_wide,
                                     plain_from_wide,       plain_convert_case};

// Constant-initialised, so a registration while the library loads finds it ready.
constinit al_text_services g_services = kPlain;

// `member` of `given` when set, else the plain form.
template <typename F>
void take(F &slot, F given, F plain) {
    // The slot is overwritten either way, so nothing from an earlier registration survives a null
    // member.
    slot = given != nullptr ? given : plain;
}

}  // namespace

extern "C" {

void al_set_text_services(const al_text_services *services) {
    // With null, kPlain itself is the source and each take below restores a plain form. A member
    // added to the table needs its own take here, or its registration is ignored.
    const al_text_services &s = services != nullptr ? *services : kPlain;
    take(g_services.store_text_mode, s.store_text_mode, kPlain.store_text_mode);
    take(g_services.log_text, s.log_text, kPlain.log_text);
    take(g_services.locale_name, s.locale_name, kPlain.locale_name);
    take(g_services.nls_locale_name, s.nls_locale_name, kPlain.nls_locale_name);
    take(g_services.lower, s.lower, kPlain.lower);
    take(g_services.to_wide, s.to_wide, kPlain.to_wide);
    take(g_services.from_wide, s.from_wide, kPlain.from_wide);
    take(g_services.convert_case, s.convert_case, kPlain.convert_case);
}

const al_text_services *al_get_text_services(void) {
    // Points at the live table, so a caller that keeps the pointer sees later registrations
    // through it.
    return &g_services;
}

}  // extern "C"
