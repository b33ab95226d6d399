// Table definition files, server entries and the server lists of tables and companies.
#include "dbclient/c_tabledef.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbclient/c_dbres.h"
#include "dbclient/ipc_conn.h"
#include "platform/al_hostname.h"
#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"
#include "zdb_errno.h"

namespace {

const char kSource[] = "qpd_ldic.c";
constexpr unsigned kTraceBit = 0x20;
constexpr int kHostCacheSize = 32;
constexpr int kRemoteDepthMax = 8;

// ---- server entries and elements ----

struct ServerBox {
    td_server server{};
    std::string name, specs;
};

std::deque<std::unique_ptr<ServerBox>> g_servers;
std::deque<td_element> g_elements;
td_server *g_server_head = nullptr;

td_element *new_element(td_server *server) {
    g_elements.push_back(td_element{server, nullptr, nullptr});
    return &g_elements.back();
}

// ---- host addresses ----

struct HostCacheEntry {
    std::string name;
    bool local;
};
std::vector<HostCacheEntry> g_host_cache;
std::set<std::string> g_local_addresses;
bool g_local_known = false;

std::string address_text(const sockaddr *sa) {
    char text[INET6_ADDRSTRLEN] = "";
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, text,
                  sizeof text);
    return text;
}

// The addresses a name resolves to; empty when it does not resolve.
std::set<std::string> resolve(const std::string &name) {
    std::set<std::string> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return out;
    for (addrinfo *a = list; a != nullptr; a = a->ai_next) {
        std::string t = address_text(a->ai_addr);
        if (!t.empty()) out.insert(t);
    }
    freeaddrinfo(list);
    return out;
}

void learn_local_addresses() {
    if (g_local_known) return;
    g_local_known = true;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i != nullptr; i = i->ifa_next)
            if (i->ifa_addr != nullptr) {
                std::string t = address_text(i->ifa_addr);
                if (!t.empty()) g_local_addresses.insert(t);
            }
        freeifaddrs(list);
    }
    char host[IPC_NAME_SIZE];
    if (ipc_hostname(host, sizeof host) == 0)
        for (const std::string &a : resolve(host)) g_local_addresses.insert(a);
}

// Whether a host name resolves to an address of this host. The answers for the first 32 names
// are kept (an unresolvable name counts as another host).
bool host_is_local(const std::string &name) {
    for (const HostCacheEntry &e : g_host_cache)
        if (e.name == name) return e.local;
    learn_local_addresses();
    bool local = false;
    for (const std::string &a : resolve(name))
        if (g_local_addresses.count(a) != 0 || a.rfind("127.", 0) == 0 || a == "::1") local = true;
    if (static_cast<int>(g_host_cache.size()) < kHostCacheSize)
        g_host_cache.push_back({name, local});
    return local;
}

// ---- driver types and server entries ----

int driver_type(const std::string &driver) {
    if (driver.rfind("audit", 0) == 0) return TD_TYPE_AUDIT;
    for (const char *db : {"oracle", "informix", "db2", "msql", "mysql"})
        if (driver.rfind(db, 0) == 0) return TD_TYPE_DATABASE;
    return TD_TYPE_REMOTE_DEF;
}

bool g_audit_disabled = false;

bool audit_suppressed() {
    return g_audit_disabled || audit_cols_active();
}

td_server *find_or_add_server(const std::string &name, const std::string &specs, uint32_t flags) {
    const int type = flags & TD_TYPE_MASK;
    for (td_server *s = g_server_head; s != nullptr; s = s->next) {
        if (name != s->name) continue;
        if (type == TD_TYPE_REMOTE_DEF && (s->flags & TD_TYPE_MASK) == TD_TYPE_REMOTE_DEF) return s;
        if (type != TD_TYPE_REMOTE_DEF && specs == s->specs &&
            (s->flags & TD_READ_DRIVER) == (flags & TD_READ_DRIVER) &&
            (s->flags & TD_TYPE_MASK) == static_cast<uint32_t>(type))
            return s;
    }
    auto box = std::make_unique<ServerBox>();
    box->name = name;
    box->specs = specs;
    box->server.flags = flags;
    box->server.name = box->name.data();
    box->server.specs = box->specs.data();
    box->server.next = g_server_head;
    g_server_head = &box->server;
    g_servers.push_back(std::move(box));
    return g_server_head;
}

// Makes (or finds) the server entry of a specification; null when it is dropped.
td_server *make_server(const std::string &spec_name, const std::string &specs, bool read_driver,
                       const std::string &default_host, bool audit_allowed) {
    std::string host, driver = spec_name;
    const size_t bang = spec_name.find('!');
    if (bang != std::string::npos) {
        host = spec_name.substr(0, bang);
        driver = spec_name.substr(bang + 1);
    }
    if (driver.empty()) return nullptr;
    const int type = driver_type(driver);
    uint32_t flags = static_cast<uint32_t>(type) | (read_driver ? TD_READ_DRIVER : 0);
    if (type == TD_TYPE_AUDIT && !audit_allowed && audit_suppressed()) return nullptr;
    if (type == TD_TYPE_REMOTE_DEF) {
        if (bang != std::string::npos) {
            Log_mesg(kSource, __LINE__, "tabledef", 0, "Unknown driver type: %s",
                     spec_name.c_str());
            zdb_errno = 505;
            return nullptr;
        }
        if (ipc_info_lists_driver(driver.c_str()))
            return find_or_add_server(driver, "", flags | TD_NOT_A_DRIVER);
        // A file does not include itself.
        if (host_is_local(driver)) return nullptr;
        return find_or_add_server(driver, "", flags);
    }
    if (host.empty()) host = default_host;
    if (!host.empty() && host_is_local(host)) {
        ipc_remote_user record;
        if (remote_user_lookup(&record, host.c_str()) != 0) host.clear();
    }
    if (host.empty()) return find_or_add_server(driver, specs, flags);
    return find_or_add_server(host + "!" + driver, specs, flags | TD_OTHER_HOST);
}

// ---- parsing ----

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        out.push_back(trim(text.substr(start, end == std::string::npos ? end : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

struct Spec {
    std::string name, args;
    bool read_driver = false;
};

// Reads one specification at `p`: a name ending at "&", "|", ":", "(" or the end, an optional
// "+" and an optional argument list. Leaves `p` after the blanks that follow it.
Spec parse_spec(const char *&p) {
    Spec spec;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p != '\0' && std::strchr("&|:(", *p) == nullptr) spec.name += *p++;
    spec.name = trim(spec.name);
    if (!spec.name.empty() && spec.name.back() == '+') {
        spec.read_driver = true;
        spec.name.pop_back();
        spec.name = trim(spec.name);
    }
    if (*p == '(') {
        ++p;
        bool quoted = false;
        while (*p != '\0') {
            if (*p == '\'') {
                quoted = !quoted;
                ++p;
            } else if (!quoted && *p == ')') {
                ++p;
                break;
            } else if (!quoted && *p == ',') {
                spec.args += TD_ARG_SEPARATOR;
                ++p;
            } else {
                spec.args += *p++;
            }
        }
    }
    while (*p == ' ' || *p == '\t') ++p;
    return spec;
}

// Parses a servers field into an element chain, stopping at ':' or the end. Dropped
// specifications leave no trace; a place whose servers were all dropped is left out.
td_element *parse_servers(const char *&p, const std::string &default_host) {
    std::vector<std::vector<td_server *>> places(1);
    for (;;) {
        Spec spec = parse_spec(p);
        if (!spec.name.empty())
            if (td_server *s =
                    make_server(spec.name, spec.args, spec.read_driver, default_host, false))
                places.back().push_back(s);
        if (*p == '|') {
            ++p;
        } else if (*p == '&') {
            ++p;
            places.emplace_back();
        } else {
            // ':' ends the field; any other text after an argument list is skipped up to it.
            while (*p != '\0' && *p != ':' && *p != '&' && *p != '|') ++p;
            if (*p == '&' || *p == '|') continue;
            break;
        }
    }
    td_element *head = nullptr, *tail = nullptr;
    for (const std::vector<td_server *> &place : places) {
        if (place.empty()) continue;
        td_element *first = new_element(place[0]);
        td_element *alt = first;
        for (size_t i = 1; i < place.size(); ++i) alt = alt->alternative = new_element(place[i]);
        if (tail != nullptr)
            tail->next = first;
        else
            head = first;
        tail = first;
    }
    return head;
}

td_element *append_element(td_element *chain, td_element *element) {
    if (chain == nullptr) return element;
    td_element *e = chain;
    while (e->next != nullptr) e = e->next;
    e->next = element;
    return chain;
}

struct Line {
    bool has_users = false;
    std::vector<std::string> users;
    std::vector<std::string> tables;
    std::vector<std::string> companies;  // empty: every company
    td_element *elements = nullptr;
};

struct DefFile {
    std::string path;
    std::string text;
    size_t cursor = 0;
    int line_no = 0;
    std::string default_host;
    std::deque<Line> lines;
};

bool valid_company_item(const std::string &item) {
    if (item == "*") return true;
    return item.size() == 3 && std::isdigit(static_cast<unsigned char>(item[0])) &&
           std::isdigit(static_cast<unsigned char>(item[1])) &&
           std::isdigit(static_cast<unsigned char>(item[2]));
}

void malformed(const DefFile &file, const char *why) {
    Log_mesg(kSource, __LINE__, "tabledef", 0, "%s line %d: %s (ignored)", file.path.c_str(),
             file.line_no, why);
}

// Parses the next line that holds a definition; false at the end of the file.
bool parse_next_line(DefFile &file) {
    while (file.cursor < file.text.size()) {
        size_t end = file.text.find('\n', file.cursor);
        if (end == std::string::npos) end = file.text.size();
        std::string raw = file.text.substr(file.cursor, end - file.cursor);
        file.cursor = end + 1;
        ++file.line_no;
        while (!raw.empty() && (raw.back() == '\r')) raw.pop_back();
        if (trim(raw).empty() || raw[0] == '#') continue;
        Line line;
        const char *p = raw.c_str();
        if (*p == '{') {
            const char *close = std::strchr(p, '}');
            if (close == nullptr) {
                malformed(file, "user list without '}'");
                continue;
            }
            line.has_users = true;
            line.users = split(std::string(p + 1, close), ',');
            p = close + 1;
        }
        const char *colon1 = std::strchr(p, ':');
        const char *colon2 = colon1 != nullptr ? std::strchr(colon1 + 1, ':') : nullptr;
        if (colon2 == nullptr) {
            malformed(file, "fewer than two colons");
            continue;
        }
        line.tables = split(std::string(p, colon1), ',');
        const std::string companies = trim(std::string(colon1 + 1, colon2));
        if (!companies.empty()) line.companies = split(companies, ',');
        bool bad = false;
        for (const std::string &c : line.companies) bad = bad || !valid_company_item(c);
        if (bad) {
            malformed(file, "company items must be \"*\" or 3 digits");
            continue;
        }
        p = colon2 + 1;
        line.elements = parse_servers(p, file.default_host);
        if (*p == ':') {
            ++p;
            const std::string audit = trim(p);
            if (!audit_suppressed() && !audit.empty() && audit != "N" && audit != "n") {
                std::string host, args;
                if (audit == "Y" || audit == "y") {
                    host = file.default_host;
                } else {
                    const char *q = audit.c_str();
                    Spec spec = parse_spec(q);
                    host = spec.name;
                    args = spec.args;
                }
                td_server *s = make_server(host.empty() ? "audit" : host + "!audit", args, false,
                                           file.default_host, false);
                if (s != nullptr) line.elements = append_element(line.elements, new_element(s));
            }
        }
        file.lines.push_back(std::move(line));
        return true;
    }
    return false;
}

bool line_for_user(const Line &line) {
    if (!line.has_users) return true;
    const char *user = al_vorn_user_name();
    for (const std::string &u : line.users)
        if (user != nullptr && u == user) return true;
    return false;
}

bool line_has_table(const Line &line, const std::string &table) {
    for (const std::string &item : line.tables) {
        if (item == "*") return true;
        if (item.size() == 8 && table.compare(0, 8, item) == 0) return true;
        if (item.size() == 5 && table.size() >= 5 && table.compare(0, 5, item) == 0) return true;
    }
    return false;
}

bool line_has_company(const Line &line, int company) {
    if (line.companies.empty()) return true;
    char number[16];
    std::snprintf(number, sizeof number, "%03d", company);
    for (const std::string &c : line.companies)
        if (c == "*" || c == number) return true;
    return false;
}

// Calls `visit` for each line of the file in order (parsing on as needed) until it returns true.
template <typename Visit>
const Line *walk_lines(DefFile &file, Visit visit) {
    for (size_t i = 0;; ++i) {
        if (i == file.lines.size() && !parse_next_line(file)) return nullptr;
        const Line &line = file.lines[i];
        if (line_for_user(line) && visit(line)) return &line;
    }
}

const Line *find_line(DefFile &file, const std::string &table, int company) {
    return walk_lines(file, [&](const Line &l) {
        return line_has_table(l, table) && line_has_company(l, company);
    });
}

// ---- reading files ----

std::unique_ptr<DefFile> g_local;
td_element *g_spec_list = nullptr;
bool g_spec_set = false;
std::deque<std::unique_ptr<DefFile>> g_remote_files;

// Reads a whole file from an open stream; null after logging when it cannot be read.
std::unique_ptr<DefFile> read_def(al_stream *s, const std::string &path, std::string host) {
    auto file = std::make_unique<DefFile>();
    file->path = path;
    file->default_host = std::move(host);
    char buffer[4096];
    long n;
    while ((n = sread(s, sizeof buffer, buffer)) > 0)
        file->text.append(buffer, static_cast<size_t>(n));
    const bool failed = serror(s) != 0;
    sclose(s);
    if (failed) {
        Log_mesg(kSource, __LINE__, "tabledef", 0, "%s open error %d", path.c_str(), errno);
        return nullptr;
    }
    file->text += '\n';
    return file;
}

DefFile *local_file() {
    if (g_local != nullptr) return g_local.get();
    al_stream *s = sopen_khu_text("lib/tabledef%s", release_string());
    if (s == nullptr) {
        const int err = errno;
        char path[AL_STREAM_PATH_MAX];
        std::snprintf(path, sizeof path, "%s/lib/tabledef%s", get_khu(), release_string());
        Log_mesg(kSource, __LINE__, "tabledef", 0, "%s open error %d", path, err);
        return nullptr;
    }
    char opened[AL_STREAM_PATH_MAX];
    get_last_sopen_path(sizeof opened, opened);
    std::string host;
    if (const char *bang = std::strchr(opened, '!'))
        host.assign(opened, static_cast<size_t>(bang - opened));
    g_local = read_def(s, opened, host);
    return g_local.get();
}

// The table definition file of a remote-definition server, read once; null when it cannot be
// read (the server is then marked unreadable).
DefFile *remote_file(td_server *server) {
    if (server->definition != nullptr) return static_cast<DefFile *>(server->definition);
    if (server->flags & TD_NOT_A_DRIVER) {
        Log_mesg(kSource, __LINE__, "tabledef", 0,
                 "server '%s' in ipc_info is not taken for a database driver: its name must begin "
                 "with oracle, informix, db2, msql or mysql",
                 server->name);
        return nullptr;
    }
    if (server->flags & TD_UNREADABLE) return nullptr;
    char path[AL_STREAM_PATH_MAX * 2];
    std::snprintf(path, sizeof path, "%s%c%s/lib/tabledef%s", server->name, '!', "${KHU}",
                  release_string());
    al_stream *s = sopen(path, "rt", -1);
    std::unique_ptr<DefFile> file;
    if (s == nullptr)
        Log_mesg(kSource, __LINE__, "tabledef", 0, "%s open error %d", path, errno);
    else
        file = read_def(s, path, server->name);
    if (file == nullptr) {
        server->flags |= TD_UNREADABLE;
        return nullptr;
    }
    server->definition = file.get();
    g_remote_files.push_back(std::move(file));
    return static_cast<DefFile *>(server->definition);
}

// ---- expansion ----

bool is_remote_def(const td_server *s) {
    return (s->flags & TD_TYPE_MASK) == TD_TYPE_REMOTE_DEF;
}

// Puts the elements of a chain into `out`, replacing remote table definitions by the elements of
// the remote file's line for the table and company. False when an element has no usable server.
bool expand(const td_element *chain, const std::string &table, int company,
            std::vector<td_element *> &out, int depth) {
    for (const td_element *e = chain; e != nullptr; e = e->next) {
        bool taken = false;
        for (const td_element *alt = e; alt != nullptr && !taken; alt = alt->alternative) {
            if (!is_remote_def(alt->server)) {
                // Alternatives before it were remote definitions that could not be read.
                out.push_back(const_cast<td_element *>(alt));
                taken = true;
                break;
            }
            if (depth >= kRemoteDepthMax) continue;
            DefFile *file = remote_file(alt->server);
            if (file == nullptr) continue;
            if (const Line *line = find_line(*file, table, company))
                if (!expand(line->elements, table, company, out, depth + 1)) return false;
            taken = true;
        }
        if (!taken) return false;
    }
    return true;
}

// ---- audit hosts ----

bool g_audit_hosts_loaded = false;
std::vector<std::string> g_audit_hosts;  // by company
std::string g_audit_default_host;
// The one element appended for each audit server.
std::vector<std::pair<td_server *, td_element *>> g_audit_elements;

void audit_hosts_error(const char *format, ...) ZDB_PRINTF(1, 2);
void audit_hosts_error(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    Log_mesg(kSource, __LINE__, "Reading audit_hosts file", 0, "%s", text);
}

// Applies one line "<compnrs>:<hostname>" that is neither empty nor a comment. The whole line is
// checked first: a line with an error is logged and skipped, so that it neither changes the
// hosts named by other lines nor stops the reading.
void apply_audit_hosts_line(const std::string &text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        audit_hosts_error("Colon missing; format must be <compnrs>:<hostname>");
        return;
    }
    const std::string host = trim(text.substr(colon + 1));
    bool default_host = false;
    std::vector<int> companies;
    for (const std::string &item : split(text.substr(0, colon), ',')) {
        if (item == "*") {
            default_host = true;
            continue;
        }
        bool digits = !item.empty() && item.size() <= 3;
        for (char c : item) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (!digits) {
            audit_hosts_error("Invalid compnr %s; format must be <compnrs>:<hostname>",
                              item.c_str());
            return;
        }
        const int company = std::stoi(item);
        const std::string &slot = g_audit_hosts[static_cast<size_t>(company)];
        if (!slot.empty() && slot != host) {
            audit_hosts_error("Conflicting hostnames for compnr %03d (%s and %s)", company,
                              slot.c_str(), host.c_str());
            return;
        }
        companies.push_back(company);
    }
    if (default_host) g_audit_default_host = host;
    for (int company : companies) g_audit_hosts[static_cast<size_t>(company)] = host;
}

void load_audit_hosts() {
    if (g_audit_hosts_loaded) return;
    g_audit_hosts_loaded = true;
    g_audit_hosts.assign(1000, std::string());
    al_stream *s = sopen_khu_text("%s", "lib/audit_hosts");
    if (s == nullptr) return;
    char line[TD_AUDIT_HOSTS_LINE_MAX + 2];
    int line_no = 0;
    while (sgets(sizeof line, s, line, 1) != nullptr) {
        ++line_no;
        if (std::strlen(line) > TD_AUDIT_HOSTS_LINE_MAX) {
            char rest[sizeof line];
            while (sgets(sizeof rest, s, rest, 1) != nullptr &&
                   std::strlen(rest) == sizeof rest - 1) {
            }
            Log_mesg(kSource, __LINE__, "Reading audit_hosts file", 0,
                     "Line %d is longer than %d characters (ignored)", line_no,
                     TD_AUDIT_HOSTS_LINE_MAX);
            continue;
        }
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        apply_audit_hosts_line(text);
    }
    sclose(s);
}

// The audit server of a company: the audit driver on its audit host. Null after a logged error.
td_element *audit_element(int company) {
    char host[256];
    if (audit_host_of(company, host, sizeof host) != 0) return nullptr;
    td_server *s = make_server(
        host[0] == '\0' ? std::string("audit") : std::string(host) + "!audit", "", false, "", true);
    if (s == nullptr) return nullptr;
    for (auto &p : g_audit_elements)
        if (p.first == s) return p.second;
    td_element *e = new_element(s);
    g_audit_elements.emplace_back(s, e);
    return e;
}

void trace_list(const td_server_list *list, const char *table, int company) {
    if (!(static_cast<unsigned>(al_debug_level) & kTraceBit)) return;
    al_debug(kTraceBit, "Driver(s) for %s%03d, total %d:\n", table, company, list->count);
    for (int i = 0; i < list->count; ++i) {
        const td_server *s = list->element[i]->server;
        al_debug(kTraceBit, "[%d] dr_type '%s' specs '%s' (type 0%o addr %p)\n", i, s->name,
                 s->specs, s->flags, static_cast<const void *>(s));
    }
    al_debug(kTraceBit, "---------- start global server list -------------\n");
    for (const td_server *s = g_server_head; s != nullptr; s = s->next)
        al_debug(kTraceBit, "server '%s' specs '%s' server %p type 0%o\n", s->name,
                 is_remote_def(s) ? "*remote*" : s->specs, static_cast<const void *>(s), s->flags);
    al_debug(kTraceBit, "--------------- end server list -----------------\n");
}

// The read server of one chain, as find_tabledef_entry counts it: per element the first
// alternative not marked unreadable; remote definitions followed. `result` collects the
// candidates of every line; false when they disagree.
bool common_read_server(DefFile &file, const std::string &table, td_server *&result, bool &found,
                        int depth);

bool chain_read_server(const td_element *chain, const std::string &table, td_server *&result,
                       bool &found, int depth) {
    std::vector<td_server *> chosen;
    for (const td_element *e = chain; e != nullptr; e = e->next) {
        for (const td_element *alt = e; alt != nullptr; alt = alt->alternative) {
            if (alt->server->flags & TD_UNREADABLE) continue;
            if (!is_remote_def(alt->server)) {
                chosen.push_back(alt->server);
                break;
            }
            if (depth >= kRemoteDepthMax) return false;
            DefFile *file = remote_file(alt->server);
            if (file == nullptr) continue;  // now marked unreadable
            if (!common_read_server(*file, table, result, found, depth + 1)) return false;
            break;
        }
    }
    td_server *read = nullptr;
    for (td_server *s : chosen)
        if (s->flags & TD_READ_DRIVER) read = s;
    if (read == nullptr)
        for (td_server *s : chosen)
            if ((s->flags & TD_TYPE_MASK) != TD_TYPE_AUDIT) {
                read = s;
                break;
            }
    if (read == nullptr) return true;
    if (found && read != result) return false;
    result = read;
    found = true;
    return true;
}

bool common_read_server(DefFile &file, const std::string &table, td_server *&result, bool &found,
                        int depth) {
    bool agree = true;
    walk_lines(file, [&](const Line &l) {
        if (!line_has_table(l, table)) return false;
        if (!chain_read_server(l.elements, table, result, found, depth)) agree = false;
        return !agree;
    });
    return agree;
}

bool chain_names_server(const td_element *chain, const std::string &table, const td_server *server,
                        int depth);

bool file_names_server(DefFile &file, const std::string &table, const td_server *server,
                       int depth) {
    return walk_lines(file, [&](const Line &l) {
               return line_has_table(l, table) &&
                      chain_names_server(l.elements, table, server, depth);
           }) != nullptr;
}

bool chain_names_server(const td_element *chain, const std::string &table, const td_server *server,
                        int depth) {
    for (const td_element *e = chain; e != nullptr; e = e->next)
        for (const td_element *alt = e; alt != nullptr; alt = alt->alternative) {
            if (alt->server == server) return true;
            if (is_remote_def(alt->server) && depth < kRemoteDepthMax)
                if (DefFile *file = remote_file(alt->server))
                    if (file_names_server(*file, table, server, depth + 1)) return true;
        }
    return false;
}

}  // namespace

extern "C" {

int server_spec(const char *servers) {
    if (servers == nullptr) servers = "";
    if (g_spec_set) {
        Log_mesg(kSource, __LINE__, "server_spec", 0, "Can't redefine server ('%s' ignored)",
                 servers);
        return 0;
    }
    al_debug(kTraceBit, "Specified server: %s\n", servers);
    const char *p = servers;
    td_element *chain = parse_servers(p, "");
    if (chain == nullptr) {
        zdb_errno = 505;
        return -1;
    }
    g_spec_list = chain;
    g_spec_set = true;
    return 0;
}

int table_server_list(td_server_list *list, const char *table, int company) {
    if (list == nullptr || table == nullptr) {
        zdb_errno = 505;
        return -1;
    }
    list->count = 0;
    const std::string name(table, strnlen(table, 8));
    std::vector<td_element *> found;
    bool ok = true;
    if (g_spec_set) {
        ok = expand(g_spec_list, name, company, found, 0);
    } else if (DefFile *file = local_file()) {
        if (const Line *line = find_line(*file, name, company))
            ok = expand(line->elements, name, company, found, 0);
    }
    if (!ok) {
        Log_mesg(kSource, __LINE__, "tabledef", 0, "could not read tabledef for t%s%03d",
                 name.c_str(), company);
        zdb_errno = 505;
        return -1;
    }
    // The limit counts the servers as defined, audit servers included, whether or not they are
    // dropped below.
    if (found.size() > TD_MAX_SERVERS) {
        Log_mesg(kSource, __LINE__, "tabledef", 0,
                 "More than %d servers defined for table %s compnr %d", TD_MAX_SERVERS,
                 name.c_str(), company);
        Log_mesg(kSource, __LINE__, "tabledef", 0, "could not read tabledef for t%s%03d",
                 name.c_str(), company);
        zdb_errno = 505;
        return -1;
    }
    const bool ztaud = name.rfind("ztaud", 0) == 0;
    std::vector<td_element *> kept;
    for (td_element *e : found) {
        const bool audit = (e->server->flags & TD_TYPE_MASK) == TD_TYPE_AUDIT;
        if (audit && (ztaud || audit_suppressed())) continue;
        kept.push_back(e);
    }
    // The audit server goes beside the servers that hold the table, never alone: a table whose
    // only server is the audit driver would have its updates logged and stored nowhere.
    if (audit_cols_active() && !g_audit_disabled && !ztaud && !kept.empty() &&
        table_is_audited(name.c_str(), company)) {
        if (kept.size() == TD_MAX_SERVERS) {
            Log_mesg(kSource, __LINE__, "tabledef", 0,
                     "Cannot define audit server for table %s compnr %d (max. number of copy "
                     "servers (%d) exceeded)",
                     name.c_str(), company, TD_MAX_SERVERS);
            zdb_errno = 505;
            return -1;
        }
        td_element *audit = audit_element(company);
        if (audit == nullptr) {
            Log_mesg(kSource, __LINE__, "tabledef", 0, "could not read tabledef for t%s%03d",
                     name.c_str(), company);
            zdb_errno = 505;
            return -1;
        }
        kept.push_back(audit);
    }
    for (td_element *e : kept) list->element[list->count++] = e;
    trace_list(list, name.c_str(), company);
    if (list->count == 0) {
        Log_mesg(kSource, __LINE__, "server_spec", 0,
                 "no server defined for '%s%03d', cannot start driver", name.c_str(), company);
        zdb_errno = 505;
        return -1;
    }
    return 0;
}

td_element *read_driver_of(const td_server_list *list) {
    if (list == nullptr) return nullptr;
    for (int i = list->count - 1; i >= 0; --i)
        if (list->element[i]->server->flags & TD_READ_DRIVER) return list->element[i];
    for (int i = 0; i < list->count; ++i)
        if ((list->element[i]->server->flags & TD_TYPE_MASK) != TD_TYPE_AUDIT)
            return list->element[i];
    return nullptr;
}

td_element *get_read_driver(int company, const char *table) {
    td_server_list list;
    td_element *e = nullptr;
    if (table_server_list(&list, table, company) == 0) e = read_driver_of(&list);
    if (e == nullptr) {
        Log_mesg(kSource, __LINE__, "server_spec", 0, "No ReadDriver defined for '%s%03d'",
                 table != nullptr ? table : "", company);
        zdb_errno = 505;
    }
    return e;
}

int server_lists_differ(const td_element *first, const td_element *second) {
    for (; first != nullptr && second != nullptr; first = first->next, second = second->next) {
        const td_server *a = first->server, *b = second->server;
        if (std::strcmp(a->name, b->name) != 0 || std::strcmp(a->specs, b->specs) != 0 ||
            (a->flags & TD_READ_DRIVER) != (b->flags & TD_READ_DRIVER))
            return 1;
    }
    return first != nullptr || second != nullptr ? 1 : 0;
}

td_server *find_tabledef_entry(const char *table) {
    if (table == nullptr) return nullptr;
    const std::string name(table, strnlen(table, 8));
    td_server *result = nullptr;
    bool found = false;
    if (g_spec_set) {
        if (!chain_read_server(g_spec_list, name, result, found, 0)) return nullptr;
        return result;
    }
    DefFile *file = local_file();
    if (file == nullptr || !common_read_server(*file, name, result, found, 0)) return nullptr;
    return result;
}

int server_serves_table(const char *table, const td_server *server) {
    if (table == nullptr || server == nullptr) return 0;
    if ((server->flags & TD_TYPE_MASK) == TD_TYPE_AUDIT) return 1;
    const std::string name(table, strnlen(table, 8));
    if (g_spec_set) return chain_names_server(g_spec_list, name, server, 0) ? 1 : 0;
    DefFile *file = local_file();
    return file != nullptr && file_names_server(*file, name, server, 0) ? 1 : 0;
}

int audit_host_of(int company, char *buffer, int size) {
    if (buffer == nullptr || size < 1) return -1;
    buffer[0] = '\0';
    load_audit_hosts();
    std::string host;
    if (company >= 0 && company < 1000) host = g_audit_hosts[static_cast<size_t>(company)];
    if (host.empty()) host = g_audit_default_host;
    if (host.size() + 1 > static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, host.c_str(), host.size() + 1);
    return 0;
}

int audit_server_hosts(int company, const char *table, char *buffer, int size) {
    if (buffer == nullptr || size < 1) return -1;
    buffer[0] = '\0';
    td_server_list list;
    if (table_server_list(&list, table, company) != 0) return -1;
    std::string hosts;
    int count = 0;
    for (int i = 0; i < list.count; ++i) {
        const td_server *s = list.element[i]->server;
        if ((s->flags & TD_TYPE_MASK) != TD_TYPE_AUDIT) continue;
        std::string host = "localhost";
        if (s->flags & TD_OTHER_HOST)
            host.assign(s->name, static_cast<size_t>(std::strchr(s->name, '!') - s->name));
        if (count++ > 0) hosts += ",";
        hosts += host;
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", hosts.c_str());
    return hosts.size() + 1 > static_cast<size_t>(size) ? -1 : count;
}

void zdb_disable_audit(void) {
    g_audit_disabled = true;
    al_debug(kTraceBit, "zdb_disable_audit: Auditing disabled\n");
}

int audit_disabled(void) {
    return g_audit_disabled ? 1 : 0;
}

td_server *td_server_entries(void) {
    return g_server_head;
}

void tabledef_forget(void) {
    g_local.reset();
    g_remote_files.clear();
    g_spec_list = nullptr;
    g_spec_set = false;
    g_server_head = nullptr;
    g_servers.clear();
    g_elements.clear();
    g_audit_hosts_loaded = false;
    g_audit_hosts.clear();
    g_audit_default_host.clear();
    g_audit_elements.clear();
    g_audit_disabled = false;
}

}  // extern "C"
