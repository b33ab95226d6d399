// In-place removal of trailing blanks and white space.
#include "platform/al_strip.h"

#include <cctype>
#include <cstring>

extern "C" {

char *strip_trailing_blanks(char *text) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = '\0';
    return text;
}

char *strip_trailing_space(char *text) {
    if (text == nullptr) return nullptr;
    // isspace is undefined for negative values other than EOF, so bytes from 0x80 up pass through
    // unsigned char; n > 0 ends the scan on all-space text.
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    text[n] = '\0';
    return text;
}
}
