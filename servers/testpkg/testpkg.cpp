// The test security package. Both sides hold one 256-bit key, read from a file of the
// installation, and every token proves it: a token is
//   "TPK1", kind ('C' from the initiator, 'S' from the acceptor), step (1..255), a flag byte,
//   16 bytes of nonce, and a 32-byte HMAC-SHA256 under the key
// over the package name with its NUL, the HMAC of the token before it (zeros for the first) and
// the token's first 23 bytes. So a token is accepted only by a peer of the same package, in its
// place in the exchange, and only when it was completed.
//
// The exchange has `rounds` initiator tokens C1..Cn: the initiator answers acceptor token Sk with
// C(k+1); the acceptor answers Ck with Sk while k < n and completes on Cn without a token; the
// initiator completes when it produces Cn.
//
// Settings (blank-separated, from the package's line of the list):
//   rounds=N          initiator tokens, 1 to 255 (default 2)
//   key=PATH          the key file below the installation root (default lib/testpkg.key): 64
//                     hexadecimal digits
//   max_token=N       the maximum token size reported (default 128)
//   clientK=STATUS    the status of the initiator's step K instead of its own (a failure status
//                     fails the step; 0x00090313 and 0x00090314 leave the token to be completed)
//   serverK=STATUS    a failure status for the acceptor's step K
#include <gcrypt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "platform/al_secpkg.h"

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kMacBytes = 32;
constexpr size_t kNonceBytes = 16;
constexpr size_t kSignedBytes = 4 + 1 + 1 + 1 + kNonceBytes;  // the part the HMAC covers
constexpr size_t kTokenBytes = kSignedBytes + kMacBytes;
constexpr char kMagic[4] = {'T', 'P', 'K', '1'};

struct Package {
    secpkg_provider provider{};
    std::string name;
    unsigned char key[kKeyBytes] = {};
    bool have_key = false;
    int rounds = 2;
    std::map<int, secpkg_status> client_status;
    std::map<int, secpkg_status> server_status;
};

struct Credentials {
    int direction = 0;
};

struct Context {
    bool acceptor = false;
    int step = 0;  // the last step taken
    unsigned char chain[kMacBytes] = {};
    bool pending = false;  // a token waits for completion
};

bool gcrypt_ready() {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
        if (gcry_check_version(nullptr) == nullptr) return false;
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
}

// The HMAC of a token's signed part in its place after `chain`.
bool token_mac(const Package *p, const unsigned char *chain, const unsigned char *token,
               unsigned char *mac) {
    gcry_mac_hd_t h;
    if (!gcrypt_ready() || gcry_mac_open(&h, GCRY_MAC_HMAC_SHA256, 0, nullptr) != 0) return false;
    size_t n = kMacBytes;
    const bool ok = gcry_mac_setkey(h, p->key, kKeyBytes) == 0 &&
                    gcry_mac_write(h, p->name.c_str(), p->name.size() + 1) == 0 &&
                    gcry_mac_write(h, chain, kMacBytes) == 0 &&
                    gcry_mac_write(h, token, kSignedBytes) == 0 && gcry_mac_read(h, mac, &n) == 0 &&
                    n == kMacBytes;
    gcry_mac_close(h);
    return ok;
}

bool same_mac(const unsigned char *a, const unsigned char *b) {
    unsigned char d = 0;
    for (size_t i = 0; i < kMacBytes; ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

// Checks a peer's token of `kind` at `step` after the context's chain and moves the chain on.
secpkg_status take_token(const Package *p, Context *c, const void *input, uint32_t length,
                         char kind, int step) {
    const auto *t = static_cast<const unsigned char *>(input);
    if (t == nullptr || length != kTokenBytes || std::memcmp(t, kMagic, sizeof kMagic) != 0)
        return SECPKG_E_INVALID_TOKEN;
    if (t[4] != static_cast<unsigned char>(kind) || t[5] != step) return SECPKG_E_OUT_OF_SEQUENCE;
    unsigned char mac[kMacBytes];
    if (!token_mac(p, c->chain, t, mac)) return SECPKG_E_INTERNAL_ERROR;
    if (!same_mac(mac, t + kSignedBytes)) return SECPKG_E_MESSAGE_ALTERED;
    std::memcpy(c->chain, mac, kMacBytes);
    return SECPKG_OK;
}

// Writes our token of `kind` at `step`; signed unless `leave_open` (then completed later).
secpkg_status make_token(const Package *p, Context *c, char kind, int step, bool leave_open,
                         void *output, uint32_t *output_length) {
    if (output == nullptr || *output_length < kTokenBytes) return SECPKG_E_BUFFER_TOO_SMALL;
    auto *t = static_cast<unsigned char *>(output);
    std::memcpy(t, kMagic, sizeof kMagic);
    t[4] = static_cast<unsigned char>(kind);
    t[5] = static_cast<unsigned char>(step);
    t[6] = leave_open ? 1 : 0;
    if (!gcrypt_ready()) return SECPKG_E_INTERNAL_ERROR;
    gcry_create_nonce(t + 7, kNonceBytes);
    std::memset(t + kSignedBytes, 0, kMacBytes);
    if (leave_open) {
        c->pending = true;
    } else {
        if (!token_mac(p, c->chain, t, t + kSignedBytes)) return SECPKG_E_INTERNAL_ERROR;
        std::memcpy(c->chain, t + kSignedBytes, kMacBytes);
    }
    *output_length = kTokenBytes;
    return SECPKG_OK;
}

secpkg_status acquire(void *state, int direction, void **credentials) {
    const auto *p = static_cast<const Package *>(state);
    if (!p->have_key) return SECPKG_E_NO_CREDENTIALS;
    auto *c = new (std::nothrow) Credentials{direction};
    if (c == nullptr) return SECPKG_E_INSUFFICIENT_MEMORY;
    *credentials = c;
    return SECPKG_OK;
}

secpkg_status initialize(void *state, void *credentials, void **context, const char *,
                         uint32_t requirements, const void *input, uint32_t input_length,
                         void *output, uint32_t *output_length, uint32_t *attributes) {
    const auto *p = static_cast<const Package *>(state);
    if (static_cast<Credentials *>(credentials)->direction != SECPKG_CRED_OUTBOUND)
        return SECPKG_E_NO_CREDENTIALS;
    Context *c = static_cast<Context *>(*context);
    const bool made = c == nullptr;
    Context fresh;
    Context work = made ? fresh : *c;
    if (work.acceptor || work.pending || work.step >= p->rounds) return SECPKG_E_OUT_OF_SEQUENCE;
    if (!made) {
        const secpkg_status s = take_token(p, &work, input, input_length, 'S', work.step);
        if (s != SECPKG_OK) return s;
    } else if (input_length != 0) {
        return SECPKG_E_INVALID_TOKEN;
    }
    const int step = work.step + 1;
    secpkg_status status = step < p->rounds ? SECPKG_I_CONTINUE_NEEDED : SECPKG_OK;
    const auto set = p->client_status.find(step);
    if (set != p->client_status.end()) status = set->second;
    if (SECPKG_FAILED(status)) return status;
    const bool leave_open =
        status == SECPKG_I_COMPLETE_NEEDED || status == SECPKG_I_COMPLETE_AND_CONTINUE;
    const secpkg_status s = make_token(p, &work, 'C', step, leave_open, output, output_length);
    if (s != SECPKG_OK) return s;
    work.step = step;
    if (made) {
        c = new (std::nothrow) Context(work);
        if (c == nullptr) return SECPKG_E_INSUFFICIENT_MEMORY;
        *context = c;
    } else {
        *c = work;
    }
    if (attributes != nullptr) *attributes = requirements;
    return status;
}

secpkg_status accept(void *state, void *credentials, void **context, const void *input,
                     uint32_t input_length, uint32_t requirements, void *output,
                     uint32_t *output_length, uint32_t *attributes) {
    const auto *p = static_cast<const Package *>(state);
    if (static_cast<Credentials *>(credentials)->direction != SECPKG_CRED_INBOUND)
        return SECPKG_E_NO_CREDENTIALS;
    Context *c = static_cast<Context *>(*context);
    const bool made = c == nullptr;
    Context fresh;
    fresh.acceptor = true;
    Context work = made ? fresh : *c;
    if (!work.acceptor || work.step >= p->rounds) return SECPKG_E_OUT_OF_SEQUENCE;
    const int step = work.step + 1;
    secpkg_status s = take_token(p, &work, input, input_length, 'C', step);
    if (s != SECPKG_OK) return s;
    const auto set = p->server_status.find(step);
    if (set != p->server_status.end() && SECPKG_FAILED(set->second)) return set->second;
    secpkg_status status = SECPKG_OK;
    if (step < p->rounds) {
        s = make_token(p, &work, 'S', step, false, output, output_length);
        if (s != SECPKG_OK) return s;
        status = SECPKG_I_CONTINUE_NEEDED;
    } else {
        *output_length = 0;
    }
    work.step = step;
    if (made) {
        c = new (std::nothrow) Context(work);
        if (c == nullptr) return SECPKG_E_INSUFFICIENT_MEMORY;
        *context = c;
    } else {
        *c = work;
    }
    if (attributes != nullptr) *attributes = requirements;
    return status;
}

secpkg_status complete(void *state, void *context, void *token, uint32_t length) {
    const auto *p = static_cast<const Package *>(state);
    auto *c = static_cast<Context *>(context);
    auto *t = static_cast<unsigned char *>(token);
    if (!c->pending) return SECPKG_E_OUT_OF_SEQUENCE;
    if (length != kTokenBytes || std::memcmp(t, kMagic, sizeof kMagic) != 0 || t[6] != 1 ||
        t[5] != c->step)
        return SECPKG_E_INVALID_TOKEN;
    if (!token_mac(p, c->chain, t, t + kSignedBytes)) return SECPKG_E_INTERNAL_ERROR;
    std::memcpy(c->chain, t + kSignedBytes, kMacBytes);
    c->pending = false;
    return SECPKG_OK;
}

void delete_context(void *, void *context) {
    delete static_cast<Context *>(context);
}

void free_credentials(void *, void *credentials) {
    delete static_cast<Credentials *>(credentials);
}

void close_package(void *state) {
    delete static_cast<Package *>(state);
}

// Reads the key file: 64 hexadecimal digits, white space after them allowed.
bool read_key(const std::string &path, unsigned char *key) {
    FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char text[80] = "";
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    size_t digits = 0;
    while (digits < n && std::isxdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits != 2 * kKeyBytes) return false;
    for (size_t i = digits; i < n; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) return false;
    for (size_t i = 0; i < kKeyBytes; ++i) {
        const char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        key[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
    }
    return true;
}

bool parse_number(const std::string &text, unsigned long low, unsigned long high,
                  unsigned long *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

// Applies one "name=value" setting; false when it is not one.
bool apply_setting(Package *p, const std::string &word, std::string *key_path) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    unsigned long n = 0;
    if (name == "rounds" && parse_number(value, 1, 255, &n)) {
        p->rounds = static_cast<int>(n);
        return true;
    }
    if (name == "max_token" && parse_number(value, 1, 65535, &n)) {
        p->provider.max_token = static_cast<uint32_t>(n);
        return true;
    }
    if (name == "key" && !value.empty()) {
        *key_path = value;
        return true;
    }
    for (const char *side : {"client", "server"}) {
        const size_t length = std::strlen(side);
        unsigned long step = 0, status = 0;
        if (name.compare(0, length, side) == 0 &&
            parse_number(name.substr(length), 1, 255, &step) &&
            parse_number(value, 0, 0xFFFFFFFFul, &status)) {
            auto &table = side[0] == 'c' ? p->client_status : p->server_status;
            table[static_cast<int>(step)] = static_cast<secpkg_status>(status);
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const secpkg_provider *secpkg_open(
    const char *name, const char *settings, const char *root, char *error, int error_size) {
    auto fail = [&](const std::string &why) -> const secpkg_provider * {
        if (error != nullptr && error_size > 0) std::snprintf(error, error_size, "%s", why.c_str());
        return nullptr;
    };
    if (name == nullptr || (std::strcmp(name, "negotiate") != 0 &&
                            std::strcmp(name, "kerberos") != 0 && std::strcmp(name, "ntlm") != 0))
        return fail("the test package serves negotiate, kerberos and ntlm only");
    auto *p = new (std::nothrow) Package;
    if (p == nullptr) return fail("no memory");
    p->name = name;
    p->provider.version = SECPKG_PROVIDER_VERSION;
    p->provider.max_token = 128;
    p->provider.state = p;
    p->provider.acquire = acquire;
    p->provider.initialize = initialize;
    p->provider.accept = accept;
    p->provider.complete = complete;
    p->provider.delete_context = delete_context;
    p->provider.free_credentials = free_credentials;
    p->provider.close = close_package;
    std::string key_path = "lib/testpkg.key";
    const std::string text = settings != nullptr ? settings : "";
    for (size_t at = 0; at < text.size();) {
        const size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const size_t end = std::min(text.find_first_of(" \t", start), text.size());
        const std::string word = text.substr(start, end - start);
        if (!apply_setting(p, word, &key_path)) {
            delete p;
            return fail("unknown setting '" + word + "'");
        }
        at = end;
    }
    if (p->provider.max_token < kTokenBytes) {
        delete p;
        return fail("max_token below the token size");
    }
    p->have_key = read_key(std::string(root != nullptr ? root : "") + "/" + key_path, p->key);
    return &p->provider;
}
