// The security exchange with the login daemon: a context of a security package, its steps, and
// the login that runs the boot command once the daemon has accepted the context.
#include "dbclient/ipc_sspi.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dbclient/ipc_conn.h"
#include "dbclient/ipc_login.h"
#include "dbclient/ipc_socket.h"
#include "dbclient/ipc_text.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"

namespace {

// Authenticates a client to the login daemon by an exchange of tokens and then has the daemon run
// a command over the same socket. sspi_login drives it: sspi_client_begin creates a context with
// its first token, ProcessSecurityContext turns a token block from the daemon into the next token
// to send, and the loop runs until the context is complete or an error code is set. Context and
// token buffer belong together, because the buffer is sized from the context's package and reused
// by later steps. The socket is handed out on success alone; otherwise the caller gets a code and
// a text.
const char *const kSource = "ipc_sspi";
const char *const kKeyword = "ProcessSecurityContext";

struct StatusText {
    uint32_t status;
    const char *text;
};

// The whole value is compared, so statuses that differ in the top bit alone stay apart: 0x00090320
// says that more information can be had from the context, 0x80090320 that the context could not be
// initialized. 0x80090305 and 0x80090316 share one text.
const StatusText kStatusTexts[] = {
    {0x00000000,
     "The security context was successfully initialized. There is no need for another "
     "InitializeSecurityContext call. If the function returns an output token, that is, if the "
     "SECBUFFER_TOKEN in pOutput is of non-zero length, that token must be sent to the server."},
    {0x00090312,
     "The client must send the output token to the server, and wait for a return token. The "
     "returned token is then passed in another call to InitializeSecurityContext."},
    {0x00090313,
     "The client must finish building the message, then call the CompleteAuthToken function."},
    {0x00090314,
     "The client must call CompleteAuthToken, then pass the output to the server. The client then "
     "waits for a returned token and passes it in another call to InitializeSecurityContext."},
    {0x00090315,
     "The logon was completed, but no network authority was available. The logon was made using "
     "locally known information"},
    {0x00090320,
     "The credentials supplied were not complete, and could not be verified. Additional "
     "information can be returned from the context."},
    {0x00090321, "The context data must be renegotiated with the peer."},
    {0x00090323, "There is no LSA mode context associated with this context."},
    {0x80090300,
     "One or more of the SecBufferDesc structures passed as an OUT parameter has a buffer that is "
     "too small."},
    {0x80090301, "The handle passed to the function is invalid."},
    {0x80090302, "The function requested is not supported"},
    {0x80090303, "The target was not recognized."},
    {0x80090304, "The Local Security Authority cannot be contacted."},
    {0x80090305, "The requested security package does not exist"},
    {0x80090316, "The requested security package does not exist"},
    {0x80090306, "The caller is not the owner of the desired credentials"},
    {0x80090307, "The security package failed to initialize, and cannot be installed"},
    {0x80090308, "The token supplied to the function is invalid"},
    {0x80090309,
     "The security package is not able to marshall the logon buffer, so the logon attempt has "
     "failed"},
    {0x8009030A, "The per-message Quality of Protection is not supported by the security package"},
    {0x8009030B, "The security context does not allow impersonation of the client"},
    {0x8009030C, "The logon failed."},
    {0x8009030D, "The credentials supplied to the package were not recognized"},
    {0x8009030E, "No credentials are available in the security package."},
    {0x8009030F, "The message or signature supplied for verification has been altered"},
    {0x80090310, "The message supplied for verification is out of sequence"},
    {0x80090311,
     "No authority could be contacted for authentication. The domain name of the authenticating "
     "party could be wrong, the domain could be unreachable, or there might have been a trust "
     "relationship failure."},
    {0x80090317, "The context has expired and can no longer be used."},
    {0x80090318, "The supplied message is incomplete. The signature was not verified."},
    {0x80090320,
     "The credentials supplied were not complete, and could not be verified. The context could "
     "not be initialized."},
    {0x80090321, "Buffer too small"},
    {0x80090322, "The target principal name is incorrect."},
    {0x80090324, "The clocks on the client and server machines are skewed."},
    {0x80090325, "The certificate chain was issued by an untrusted authority."},
    {0x80090326, "The message received was unexpected or badly formatted."},
    {0x80090327, "An unknown error occurred while processing the certificate."},
    {0x80090328, "The received certificate has expired."},
    {0x80090329, "The specified data could not be encrypted."},
    {0x80090330, "The specified data could not be decrypted."},
    {0x80090331,
     "The client and server cannot communicate, because they do not possess a common algorithm."},
    {0x80090332,
     "The security context could not be established due to a failure in the requested quality "
     "of service (e.g. mutual authentication or delegation)."},
};

// The target must be a full LOGIN_TEXT_SIZE buffer, whatever the length of the value; a longer
// value is cut and still terminated.
void set_text(char *text, const char *value) {
    std::snprintf(text, LOGIN_TEXT_SIZE, "%s", value);
}

// The block's bytes as a text: within its length, at most 255 characters, terminated.
void block_text(char *text, const unsigned char *block, int length) {
    // One byte is kept for the terminator, so a block of 300 bytes gives 255 characters. A length
    // of zero or less copies nothing, does not read the block and leaves an empty text.
    const int n = length < LOGIN_TEXT_SIZE - 1 ? length : LOGIN_TEXT_SIZE - 1;
    if (n > 0) std::memcpy(text, block, static_cast<size_t>(n));
    text[n > 0 ? n : 0] = '\0';
}

// Clearing the flag makes a second call harmless: after a failed step the credentials are already
// gone when sspi_context_free looks at them.
void free_credentials(sspi_context *c) {
    if (c->credentials_held) secpkg_free_credentials(&c->credentials);
    c->credentials_held = 0;
}

// Sends the package name and a block with the token.
bool send_token(login_conn *conn, const sspi_context *c, const unsigned char *token,
                uint32_t length) {
    // The daemon gets the package name ahead of the token in later rounds too, not just in the
    // first. If the name cannot be sent, the block is not tried.
    return login_put_string(conn, c->package) == 0 &&
           login_put_block(conn, static_cast<int>(length), token) == 0;
}

// Frees a token block and a context, emptying both references.
void drop(unsigned char **token, sspi_context **context) {
    // The token buffer has the size of this context's package, so the two are given up together.
    // The emptied references keep sspi_login from using or freeing the old pair again when a
    // change of package fails.
    al_free(*token);
    *token = nullptr;
    sspi_context_free(context);
}

}  // namespace

extern "C" {

// The order decides which package is used: sspi_client_begin stops at the first one whose first
// step works. The daemon can still ask for another one later.
const char *const sspi_packages[3] = {"negotiate", "kerberos", "ntlm"};

const char *sspi_status_text(uint32_t status) {
    for (const StatusText &s : kStatusTexts)
        if (s.status == status) return s.text;
    // An empty text rather than null lets callers print the result unchecked; an unlisted status
    // then reads "client: " with nothing after it.
    return "";
}

int sspi_context_create(const char *package, sspi_context **context, int server_side) {
    if (context == nullptr) return 0;
    *context = nullptr;
    secpkg_info *info = nullptr;
    // The lookup comes before the allocation, so an unknown package fails with nothing to undo. A
    // successful status without a record counts as a failure too.
    const secpkg_status status = secpkg_query_package(package, &info);
    if (SECPKG_FAILED(status) || info == nullptr) {
        Log_mesg(kSource, __LINE__, "QuerySecurityPackageInfo", 0, "%s: %s",
                 package != nullptr ? package : "", sspi_status_text(status));
        return 0;
    }
    // The zeroed record matters for the error path below: both held flags are 0 and both texts
    // null, so sspi_context_free can take a half-built context without deleting handles that were
    // not acquired.
    auto *c = static_cast<sspi_context *>(
        al_alloc(sizeof(sspi_context), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    if (c != nullptr) {
        // The name kept is the one in the package record, not the one passed in. It is later sent
        // to the daemon and compared with "ntlm", so both depend on how the package spells it.
        c->package = al_strdup(info->name, AL_DEFAULT | AL_FREEABLE, 0);
        c->target = al_strdup("", AL_DEFAULT | AL_FREEABLE, 0);
    }
    // Read before the record is freed, since the context needs the value for sizing its token
    // buffers.
    const uint32_t max_token = info->max_token;
    secpkg_free_info(info);
    if (c == nullptr || c->package == nullptr || c->target == nullptr) {
        Log_mesg(kSource, __LINE__, kKeyword, 0, "No memory for a context of '%s'", package);
        sspi_context_free(&c);
        return 0;
    }
    c->first_step = 1;
    c->server_side = server_side != 0;
    c->max_token = max_token;
    *context = c;
    return 1;
}

void sspi_context_free(sspi_context **context) {
    if (context == nullptr || *context == nullptr) return;
    sspi_context *c = *context;
    // The flags tell which handles are live. ProcessSecurityContext clears them, or leaves them
    // clear, when it has released a handle itself, so neither handle is released twice.
    if (c->context_held) secpkg_delete_context(&c->context);
    if (c->credentials_held) secpkg_free_credentials(&c->credentials);
    al_free(c->package);
    al_free(c->target);
    al_free(c);
    *context = nullptr;
}

int ProcessSecurityContext(char *text, sspi_context *context, const void *input,
                           uint32_t input_length, void *output, uint32_t *output_length,
                           int *complete, int text_size) {
    // The outputs are reset ahead of the argument checks, so a refused call does not leave an
    // earlier step's text or completion in the caller's variables.
    if (text != nullptr && text_size > 0) text[0] = '\0';
    if (complete != nullptr) *complete = 0;
    if (context == nullptr || output_length == nullptr) return 0;
    if (context->server_side) {
        if (text != nullptr && text_size > 0)
            std::snprintf(text, static_cast<size_t>(text_size), "%s: %s", "server",
                          sspi_status_text(SECPKG_E_UNSUPPORTED_FUNCTION));
        return 0;
    }
    // Credentials are acquired once and serve the later steps. first_step is cleared near the end
    // of a successful call, so after a failed first step another call would acquire them afresh.
    if (context->first_step) {
        const secpkg_status s = secpkg_acquire_credentials(context->package, SECPKG_CRED_OUTBOUND,
                                                           &context->credentials);
        if (SECPKG_FAILED(s)) {
            if (text != nullptr && text_size > 0)
                std::snprintf(text, static_cast<size_t>(text_size), "%s: %s", "client",
                              sspi_status_text(s));
            Log_mesg(kSource, __LINE__, kKeyword, 0, "%s: %s", "client", sspi_status_text(s));
            return 0;
        }
        context->credentials_held = 1;
    }
    const bool first = context->first_step != 0;
    // The target is none for ntlm, else the context's (empty for the client).
    const char *target = std::strcmp(context->package, "ntlm") == 0 ? nullptr
                         : context->target != nullptr               ? context->target
                                                                    : "";
    // In the first step there is no context to continue and no token to read, so both go in as
    // null whatever the caller passed. Later steps pass the same handle as the old and as the new
    // context, which updates it in place.
    const secpkg_status status = secpkg_init_context(
        &context->credentials, first ? nullptr : &context->context, target, SSPI_REQUIREMENTS,
        SECPKG_NATIVE_DREP, first ? nullptr : input, first ? 0 : input_length, &context->context,
        output, output_length, &context->attributes);
    // The message is built in a local buffer first because the log needs it even when the caller
    // gave no text or a short one.
    char written[LOGIN_TEXT_SIZE * 2];
    std::snprintf(written, sizeof written, "%s: %s", "client", sspi_status_text(status));
    if (text != nullptr && text_size > 0)
        std::snprintf(text, static_cast<size_t>(text_size), "%s", written);
    // A status of 0 in the first step is treated as a failure, although the package made a
    // context. That context must be deleted here: context_held is still 0, so sspi_context_free
    // would pass over it. When a later step fails, the flag is already 1 and the context is left
    // for sspi_context_free.
    if (SECPKG_FAILED(status) || (first && status == SECPKG_OK)) {
        // A first step that completed at once made a context all the same.
        if (!SECPKG_FAILED(status)) secpkg_delete_context(&context->context);
        free_credentials(context);
        Log_mesg(kSource, __LINE__, kKeyword, 0, "%s", written);
        return 0;
    }
    context->context_held = 1;
    // These two statuses need the token completed in the output buffer before it may be sent. They
    // differ in what follows: SECPKG_I_COMPLETE_NEEDED ends with *complete 1,
    // SECPKG_I_COMPLETE_AND_CONTINUE with 0, since another token is awaited.
    if (status == SECPKG_I_COMPLETE_NEEDED || status == SECPKG_I_COMPLETE_AND_CONTINUE) {
        if (SECPKG_FAILED(secpkg_complete_token(&context->context, output, *output_length))) {
            free_credentials(context);
            secpkg_delete_context(&context->context);
            context->context_held = 0;
            Log_mesg(kSource, __LINE__, kKeyword, 0, "Complete of authentication token failed");
            return 0;
        }
    }
    context->first_step = 0;
    if (complete != nullptr)
        *complete = status != SECPKG_I_CONTINUE_NEEDED && status != SECPKG_I_COMPLETE_AND_CONTINUE;
    return 1;
}

int sspi_client_begin(const char *package, sspi_context **context, unsigned char **token,
                      uint32_t *token_length, int *complete, char *text, int text_size) {
    if (context == nullptr || token == nullptr || token_length == nullptr || complete == nullptr)
        return 0;
    *context = nullptr;
    *token = nullptr;
    *token_length = 0;
    *complete = 0;
    // The recursive calls pass a name, so the recursion is one level deep. A failed attempt hands
    // nothing out, and the next one overwrites its text, which leaves the text of "ntlm" when none
    // of the three works.
    if (package == nullptr) {
        for (const char *offered : sspi_packages)
            if (sspi_client_begin(offered, context, token, token_length, complete, text, text_size))
                return 1;
        return 0;
    }
    sspi_context *c = nullptr;
    // The caller's text names a missing package whatever the cause; the actual reason is in the
    // log of sspi_context_create.
    if (!sspi_context_create(package, &c, 0)) {
        if (text != nullptr && text_size > 0)
            std::snprintf(text, static_cast<size_t>(text_size), "%s: %s", "client",
                          sspi_status_text(SECPKG_E_PACKAGE_NOT_FOUND));
        return 0;
    }
    // The extra byte is not part of the capacity given to the package, which is max_token. The
    // buffer is allocated at full size and not cut to the first token, because sspi_login writes
    // the later tokens into it.
    auto *buffer = static_cast<unsigned char *>(
        al_alloc(static_cast<int32_t>(c->max_token) + 1, AL_DEFAULT | AL_FREEABLE, 0, nullptr));
    uint32_t length = c->max_token;
    if (buffer == nullptr ||
        !ProcessSecurityContext(text, c, nullptr, 0, buffer, &length, complete, text_size)) {
        al_free(buffer);
        sspi_context_free(&c);
        *complete = 0;
        return 0;
    }
    *context = c;
    *token = buffer;
    *token_length = length;
    return 1;
}

int sspi_login(const char *command, int *code, const char *host, int port, char *text) {
    int ignored_code = 0;
    char ignored_text[LOGIN_TEXT_SIZE];
    if (code == nullptr) code = &ignored_code;
    if (text == nullptr) text = ignored_text;
    *code = 0;
    text[0] = '\0';
    port = daemon_port(port, LOGIN_KIND_SSPI);

    sspi_context *c = nullptr;
    unsigned char *token = nullptr;
    uint32_t token_length = 0;
    int complete = 0;
    char step_text[LOGIN_TEXT_SIZE] = "";
    // The first token is made before connecting, so a client without a working package does not
    // bother the daemon.
    if (!sspi_client_begin(nullptr, &c, &token, &token_length, &complete, step_text,
                           sizeof step_text)) {
        *code = 2;
        set_text(text, "Could not initialize SSPI");
        return -1;
    }

    char name[IPC_NAME_SIZE];
    // A host name that does not fit is refused whole and ends like a failed connection, with fd -1
    // and code 7. The test of fd comes first in the condition below, so nothing is sent on such a
    // descriptor.
    const int fd = host != nullptr && ipc_text::copy_text(name, sizeof name, host)
                       ? sock_connect_host(port, name)
                       : -1;
    login_conn conn;
    login_conn_init(&conn, fd, ipc_login_timeout());
    if (fd < 0 || login_put_string(&conn, SSPI_MAGIC) != 0 ||
        !send_token(&conn, c, token, token_length)) {
        *code = 7;
        set_text(text, "Initial communication failed");
        drop(&token, &c);
        if (fd >= 0) close(fd);
        return -1;
    }

    // The loop is skipped when the first step already completed the context. A break before the
    // switch leaves the loop, while one inside the switch goes on to free the block, and the error
    // code then ends the loop.
    for (int round = 0; !complete && *code == 0; ++round) {
        // Tested before a read: rounds 0 to 63 read 64 blocks, and a context completed by the 64th
        // still succeeds because the loop condition is checked first.
        if (round == SSPI_MAX_ROUNDS) {
            *code = 7;
            set_text(text, "Unknown reply from server");
            break;
        }
        int type = 0, length = 0;
        unsigned char *block = nullptr;
        if (login_get_block(&conn, &type, &length, &block) != 0) {
            *code = 7;
            set_text(text, "Server does not respond");
            break;
        }
        switch (type) {
            case SSPI_BLOCK_FAILURE:
                *code = 2;
                block_text(text, block, length);
                break;
            case SSPI_BLOCK_OTHER_PACKAGE: {
                char package[SECPKG_NAME_MAX + 1];
                block_text(step_text, block, length);
                drop(&token, &c);
                // The name is copied out of step_text because sspi_client_begin writes its own
                // message there. A name longer than SECPKG_NAME_MAX is refused, not cut to that of
                // another package.
                if (!ipc_text::copy_text(package, sizeof package, step_text) ||
                    !sspi_client_begin(package, &c, &token, &token_length, &complete, step_text,
                                       sizeof step_text) ||
                    !send_token(&conn, c, token, token_length)) {
                    *code = 7;
                    set_text(text, "Could not process other security package");
                }
                break;
            }
            case SSPI_BLOCK_TOKEN: {
                // The capacity is set anew for each step, since the call replaces it with the
                // length of the token written. It is read from c here because a change of package
                // may have brought another context and buffer.
                uint32_t out_length = c->max_token;
                if (!ProcessSecurityContext(step_text, c, block, static_cast<uint32_t>(length),
                                            token, &out_length, &complete, sizeof step_text)) {
                    *code = 2;
                    set_text(text, step_text);
                } else if ((!complete || out_length > 0) &&
                           !send_token(&conn, c, token, out_length)) {
                    *code = 7;
                    set_text(text, "Could not send processed security context");
                }
                break;
            }
            default:
                *code = 7;
                set_text(text, "Unknown reply from server");
                break;
        }
        al_free(block);
    }
    // The exchange is over at this point, with or without success; the command goes out as plain
    // strings and needs no context.
    drop(&token, &c);

    if (*code == 0) {
        int type = 0, length = 0;
        unsigned char *block = nullptr;
        if (login_put_string(&conn, command != nullptr ? command : "") != 0) {
            *code = 7;
            set_text(text, "Command  could not be sent");
        } else if (login_get_block(&conn, &type, &length, &block) != 0) {
            *code = 2;
            set_text(text, "Server did not confirm proper initialization");
        } else {
            block_text(text, block, length);
            al_free(block);
            // Type 0 has a second meaning here: with an empty text it confirms the command and the
            // open socket passes to the caller. A non-empty text or another type is a refusal, and
            // the text stays as the caller's message.
            if (type == SSPI_BLOCK_FAILURE && text[0] == '\0') return fd;
            *code = 7;
        }
    }
    // The descriptor is valid here, as a failed connection returned earlier, so the failures since
    // then share this close.
    close(fd);
    return -1;
}

}  // extern "C"
