// Crash handling and process exit: exit handlers, the crash handler with its report (exception,
// stack trace, dump file), core_dumped, and the invalid-parameter handler.
#include "platform/al_crash.h"
#include "platform/al_perf.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Exit handlers
// ---------------------------------------------------------------------------------------------

struct ExitSlot {
    al_exit_handler_fn handler;
    int argument;
};
ExitSlot g_exit_slots[AL_EXIT_HANDLERS];
bool g_running_exit_handlers = false;

constexpr int kExitCounters[] = {AL_PERF_EXIT_NORMAL, AL_PERF_EXIT_FAULT};
// References on counters 8 and 9 taken when the crash handler is installed (null where the block
// did not exist then), for the fault path, which must not map, load or allocate.
al_perf_counter *g_fault_counters[2] = {nullptr, nullptr};

// Counts the exit in counters 8 and 9 of the process object of the performance block (each a
// counting counter, so it goes up by one); nothing happens where the block cannot be reached.
// On the fault path only the references taken in advance are used.
void count_exit_in_performance_counters(bool fault) {
    for (int i = 0; i < 2; ++i) {
        if (fault) {
            al_perf_set(g_fault_counters[i], 1);
            continue;
        }
        al_perf_counter *counter = al_perf_open(kExitCounters[i], AL_PERF_OBJ_PROCESS);
        al_perf_set(counter, 1);
        al_perf_close(counter);
    }
}

void prepare_fault_counters() {
    for (int i = 0; i < 2; ++i)
        if (g_fault_counters[i] == nullptr)
            g_fault_counters[i] = al_perf_open_existing(kExitCounters[i], AL_PERF_OBJ_PROCESS);
}

void run_exit_handlers(bool fault) {
    if (g_running_exit_handlers) return;  // a handler that ends the process runs them no further
    g_running_exit_handlers = true;
    count_exit_in_performance_counters(fault);
    for (const ExitSlot &slot : g_exit_slots)
        if (slot.handler != nullptr) slot.handler(slot.argument);
    g_running_exit_handlers = false;
}

// ---------------------------------------------------------------------------------------------
// State of the crash handler
// ---------------------------------------------------------------------------------------------

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
constexpr size_t kAltStackSize = 256 * 1024;
constexpr uintptr_t kStackOverflowReach = 64 * 1024;
constexpr int kRawFramesMax = 128;
constexpr size_t kTraceMax = AL_STACK_FRAMES_MAX * 1200;
constexpr size_t kLogChunk = 8000;  // texts handed to the log block at a time
constexpr size_t kTabLimit = 42;    // frame heads this short get an extra tab
constexpr size_t kInvalidTextMax = 200;
// The last resort: a report that has not ended the process after this long ends it anyway.
constexpr unsigned kLastResortSeconds = 20;

struct sigaction g_saved_actions[kFaultSignalCount];
bool g_handler_installed = false;
volatile sig_atomic_t g_filter_armed = 1;  // cleared by the first exception
volatile sig_atomic_t g_reporter = 0;      // the thread that handles the fault (0: none yet)
unsigned g_minidump_type = AL_MINIDUMP_DEFAULT_TYPE;
alignas(16) char g_alt_stack[kAltStackSize];
char g_exe_path[1024];

// The path of the program file, read once (the main program has no name of its own among the
// loaded objects).
const char *exe_path() {
    if (g_exe_path[0] == '\0') {
        const ssize_t n = readlink("/proc/self/exe", g_exe_path, sizeof g_exe_path - 1);
        g_exe_path[n > 0 ? n : 0] = '\0';
    }
    return g_exe_path;
}

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The program counter and stack pointer of a signal context (0 when unknown).
uintptr_t context_pc(const void *context) {
    if (context == nullptr) return 0;
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

uintptr_t context_sp(const void *context) {
    if (context == nullptr) return 0;
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return 0;
#endif
}

// ---------------------------------------------------------------------------------------------
// Where the report goes: the log block, or standard error while the logger is busy
// ---------------------------------------------------------------------------------------------

void write_fd(int fd, const char *text, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// A block of the log written with write(2) (nothing allocated: the report may come from a fault
// inside the allocator), or standard error while the logger is busy or has no log file.
class Report {
  public:
    Report(const char *keyword, int line) {
        saved_state_ = al_log_state();
        if (saved_state_ == 1) al_log_set_state(0);  // the report is written whatever the switch
        to_stderr_ = log_crash_block_start(keyword, "al_wutil", line) == 0;
        if (to_stderr_) {
            put_stderr(keyword);
            put_stderr(":\n");
        }
    }
    ~Report() {
        if (!to_stderr_) log_crash_block_end();
        al_log_set_state(saved_state_);
    }
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    void text(const char *text) {
        if (to_stderr_)
            put_stderr(text);
        else
            log_crash_block_text(text);
    }
    void textf(const char *format, ...) ZDB_PRINTF(2, 3) {
        static char text[2048];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        this->text(text);
    }

  private:
    static void put_stderr(const char *text) { write_fd(STDERR_FILENO, text, std::strlen(text)); }
    bool to_stderr_ = false;
    int saved_state_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Stack traces
// ---------------------------------------------------------------------------------------------

// A bounded text in static storage (the handler may run on a small stack).
class TraceText {
  public:
    void clear() {
        len_ = 0;
        buf_[0] = '\0';
    }
    void add(const char *text) {
        size_t n = std::strlen(text);
        if (n > kTraceMax - 1 - len_) n = kTraceMax - 1 - len_;
        std::memcpy(buf_ + len_, text, n);
        len_ += n;
        buf_[len_] = '\0';
    }
    const char *text() const { return buf_; }
    size_t length() const { return len_; }

  private:
    char buf_[kTraceMax];
    size_t len_ = 0;
};
TraceText g_trace;

struct ModuleQuery {
    uintptr_t address;
    const char *path;
    uintptr_t base;  // what the object's addresses are relative to
    int segment;
    uintptr_t offset;
};

int find_module(struct dl_phdr_info *info, size_t, void *data) {
    ModuleQuery *q = static_cast<ModuleQuery *>(data);
    int segment = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        ++segment;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        const uintptr_t length = ph.p_memsz > ph.p_filesz ? ph.p_memsz : ph.p_filesz;
        if (q->address >= start && q->address - start < length) {
            q->path = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name
                                                                               : exe_path();
            q->base = info->dlpi_addr;
            q->segment = segment;
            q->offset = q->address - start;
            return 1;
        }
    }
    return 0;
}

// The function of the image's own symbol table (.symtab of the file at `path`) that holds the
// address `vaddr` of the image: its name into `name` (`size` bytes) and the displacement. The
// file is mapped and every offset is checked against its size. False when the file has no such
// table or no function holds the address.
bool symbol_from_image(const char *path, uintptr_t vaddr, char *name, size_t size,
                       uintptr_t *displacement) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    void *map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(ElfW(Ehdr))))
        map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    const size_t length = static_cast<size_t>(st.st_size);
    const unsigned char *image = static_cast<const unsigned char *>(map);
    const ElfW(Ehdr) *eh = reinterpret_cast<const ElfW(Ehdr) *>(image);
    const auto fits = [length](uint64_t offset, uint64_t bytes) {
        return offset <= length && bytes <= length - offset;
    };
    bool found = false;
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_shentsize == sizeof(ElfW(Shdr)) &&
        fits(eh->e_shoff, static_cast<uint64_t>(eh->e_shnum) * sizeof(ElfW(Shdr)))) {
        const ElfW(Shdr) *sections = reinterpret_cast<const ElfW(Shdr) *>(image + eh->e_shoff);
        for (int i = 0; i < eh->e_shnum && !found; ++i) {
            const ElfW(Shdr) &symtab = sections[i];
            if (symtab.sh_type != SHT_SYMTAB || symtab.sh_link >= eh->e_shnum) continue;
            const ElfW(Shdr) &strtab = sections[symtab.sh_link];
            if (!fits(symtab.sh_offset, symtab.sh_size) || !fits(strtab.sh_offset, strtab.sh_size))
                continue;
            const ElfW(Sym) *symbols =
                reinterpret_cast<const ElfW(Sym) *>(image + symtab.sh_offset);
            const size_t count = symtab.sh_size / sizeof(ElfW(Sym));
            const char *strings = reinterpret_cast<const char *>(image + strtab.sh_offset);
            for (size_t k = 0; k < count; ++k) {
                const ElfW(Sym) &sym = symbols[k];
                if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0) continue;
                const uintptr_t extent = sym.st_size > 0 ? sym.st_size : 1;
                if (vaddr < sym.st_value || vaddr - sym.st_value >= extent) continue;
                if (sym.st_name >= strtab.sh_size) continue;
                const char *text = strings + sym.st_name;
                const size_t room = strtab.sh_size - sym.st_name;
                size_t n = 0;
                while (n < room && n + 1 < size && text[n] != '\0') {
                    name[n] = text[n];
                    ++n;
                }
                name[n] = '\0';
                *displacement = vaddr - sym.st_value;
                found = n > 0;
                break;
            }
        }
    }
    munmap(map, length);
    return found;
}

// One line of the trace. `return_address`: the frame's address follows a call, so the call
// itself is looked up (one byte before it). The symbol comes from the dynamic symbols and, when
// they have none for the address, from the image's own symbol table.
void describe_frame(uintptr_t address, bool return_address) {
    const uintptr_t lookup = return_address && address > 0 ? address - 1 : address;
    ModuleQuery q{lookup, nullptr, 0, 0, 0};
    dl_iterate_phdr(find_module, &q);
    const char *image = q.path != nullptr ? q.path : "UNKNOWN";
    const char *module = q.path != nullptr ? base_name(q.path) : "UNKNOWN";
    char head[1200];
    std::snprintf(head, sizeof head, "0x%016llX\t[%s:%d:0x%08X]",
                  static_cast<unsigned long long>(address), module, q.segment,
                  static_cast<unsigned>(q.offset + (address - lookup)));
    g_trace.add(head);
    if (std::strlen(head) <= kTabLimit) g_trace.add("\t");
    Dl_info info;
    static char symbol[512];
    uintptr_t displacement = 0;
    bool named = false;
    if (dladdr(reinterpret_cast<void *>(lookup), &info) != 0 && info.dli_sname != nullptr &&
        info.dli_saddr != nullptr) {
        std::snprintf(symbol, sizeof symbol, "%s", info.dli_sname);
        displacement = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
        named = true;
    } else if (q.path != nullptr &&
               symbol_from_image(q.path, lookup - q.base, symbol, sizeof symbol, &displacement)) {
        displacement += address - lookup;
        named = true;
    }
    char tail[1200];
    if (named)
        std::snprintf(tail, sizeof tail, "\t%s+0x%llX\n", symbol,
                      static_cast<unsigned long long>(displacement));
    else
        std::snprintf(tail, sizeof tail, "\tunknown symbol in %s\n", image);
    g_trace.add(tail);
}

// Builds the trace into g_trace. The walk starts at `pc` (the faulting instruction, 0: none)
// followed by the callers of the frame that holds it, or else at the frame whose return address
// is `marker` (the caller of the reporting function). Returns the number of frames.
int build_trace(uintptr_t pc, uintptr_t marker) {
    g_trace.clear();
    void *raw[kRawFramesMax];
    const int n = backtrace(raw, kRawFramesMax);
    if (n <= 0) return 0;
    int start = 0;
    const uintptr_t wanted = pc != 0 ? pc : marker;
    for (int i = 0; i < n; ++i) {
        if (reinterpret_cast<uintptr_t>(raw[i]) == wanted) {
            start = pc != 0 ? i + 1 : i;
            break;
        }
    }
    int frames = 0;
    if (pc != 0) {
        describe_frame(pc, false);
        ++frames;
    }
    for (int i = start; i < n && frames < AL_STACK_FRAMES_MAX; ++i, ++frames) {
        if (raw[i] == nullptr) break;
        describe_frame(reinterpret_cast<uintptr_t>(raw[i]), true);
    }
    return frames;
}

// Writes the trace to the report in pieces that end at line ends, and to standard output when
// Drevel_Trigger_StackTrace_To_Stdout is set.
void write_trace(Report &report) {
    const char *text = g_trace.text();
    size_t left = g_trace.length();
    static char piece[kLogChunk + 1];
    while (left > 0) {
        size_t n = left < kLogChunk ? left : kLogChunk;
        if (n < left) {
            size_t cut = n;
            while (cut > 0 && text[cut - 1] != '\n') --cut;
            if (cut > 0) n = cut;
        }
        std::memcpy(piece, text, n);
        piece[n] = '\0';
        report.text(piece);
        text += n;
        left -= n;
    }
    if (std::getenv("Drevel_Trigger_StackTrace_To_Stdout") != nullptr) {
        // Straight to the descriptor: what stdout holds buffered is flushed first.
        std::fflush(stdout);
        static const char kHead[] = "************* Stack Trace **************\n";
        static const char kTail[] = "********** End of Stack Trace **********\n\n";
        write_fd(STDOUT_FILENO, kHead, sizeof kHead - 1);
        write_fd(STDOUT_FILENO, g_trace.text(), g_trace.length());
        write_fd(STDOUT_FILENO, kTail, sizeof kTail - 1);
    }
}

// ---------------------------------------------------------------------------------------------
// The dump file
// ---------------------------------------------------------------------------------------------

// Writes raw bytes with the system call itself: memory of the stack is read by the kernel, so an
// unmapped page ends the copy with EFAULT instead of a second fault, and no checking run-time
// looks at redzones of the stack.
ssize_t raw_write(int fd, const void *bytes, size_t n) {
    return static_cast<ssize_t>(syscall(SYS_write, fd, bytes, n));
}

class DumpWriter {
  public:
    explicit DumpWriter(int fd) : fd_(fd) {}
    void bytes(const void *data, size_t n) {
        const char *p = static_cast<const char *>(data);
        while (ok_ && n > 0) {
            const ssize_t w = raw_write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok_ = false;
                error_ = errno;
                return;
            }
            p += w;
            n -= static_cast<size_t>(w);
            offset_ += static_cast<size_t>(w);
        }
    }
    void u32(uint32_t v) {
        unsigned char b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        bytes(b, sizeof b);
    }
    void u64(uint64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        bytes(b, sizeof b);
    }
    // Overwrites a 32-bit value written earlier at `at`.
    void patch_u32(size_t at, uint32_t v) {
        unsigned char b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        if (ok_ && pwrite(fd_, b, sizeof b, static_cast<off_t>(at)) != 4) {
            ok_ = false;
            error_ = errno;
        }
    }
    // Copies up to `limit` bytes of memory from `start`, page by page, stopping at the first page
    // that cannot be read. Returns the bytes copied.
    uint32_t memory(uintptr_t start, size_t limit) {
        size_t done = 0;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        while (ok_ && done < limit) {
            const uintptr_t at = start + done;
            size_t n = page - (at % page);
            if (n > limit - done) n = limit - done;
            const ssize_t w = raw_write(fd_, reinterpret_cast<const void *>(at), n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;  // not readable: the stack ends here
            done += static_cast<size_t>(w);
            offset_ += static_cast<size_t>(w);
        }
        return static_cast<uint32_t>(done);
    }
    size_t offset() const { return offset_; }
    bool ok() const { return ok_; }
    int error() const { return error_; }

  private:
    int fd_;
    bool ok_ = true;
    int error_ = 0;
    size_t offset_ = 0;
};

struct ObjectList {
    DumpWriter *writer;
    uint32_t count;
};

int dump_object(struct dl_phdr_info *info, size_t, void *data) {
    ObjectList *list = static_cast<ObjectList *>(data);
    const char *name =
        info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : exe_path();
    const size_t length = std::strlen(name);
    list->writer->u64(info->dlpi_addr);
    list->writer->u32(static_cast<uint32_t>(length));
    list->writer->bytes(name, length);
    ++list->count;
    return 0;
}

uint32_t machine_number() {
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__aarch64__)
    return EM_AARCH64;
#else
    return EM_NONE;
#endif
}

// Writes the dump of the process into `fd`:
//   "VDMP", u32 version 1, u32 dump type, u32 exception code, i32 signal, i32 si_code,
//   u64 fault address, u32 process id, u32 thread id, i64 time, u32 machine (ELF e_machine),
//   u32 register count and that many u64 registers (the signal context's general registers),
//   u64 stack start, u32 stack length and the stack bytes (from the stack pointer upwards: 16 KiB
//   for type 0, up to 256 KiB when the type asks for data or full memory), u32 object count and
//   per loaded object u64 load address, u32 name length and the name.
// All numbers little-endian. Returns 0, or the errno of the failed write.
int write_dump(int fd, const al_exception_record *record, const void *context) {
    DumpWriter w(fd);
    w.bytes("VDMP", 4);
    w.u32(1);
    w.u32(g_minidump_type);
    w.u32(record->code);
    w.u32(static_cast<uint32_t>(record->signal));
    w.u32(static_cast<uint32_t>(record->signal_code));
    w.u64(reinterpret_cast<uintptr_t>(record->address));
    w.u32(static_cast<uint32_t>(getpid()));
    w.u32(static_cast<uint32_t>(syscall(SYS_gettid)));
    w.u64(static_cast<uint64_t>(std::time(nullptr)));
    w.u32(machine_number());
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    w.u32(uc != nullptr ? NGREG : 0);
    if (uc != nullptr)
        for (int i = 0; i < NGREG; ++i) w.u64(static_cast<uint64_t>(uc->uc_mcontext.gregs[i]));
#elif defined(__aarch64__)
    w.u32(uc != nullptr ? 34 : 0);
    if (uc != nullptr) {
        for (int i = 0; i < 31; ++i) w.u64(uc->uc_mcontext.regs[i]);
        w.u64(uc->uc_mcontext.sp);
        w.u64(uc->uc_mcontext.pc);
        w.u64(uc->uc_mcontext.pstate);
    }
#else
    (void)uc;
    w.u32(0);
#endif
    uintptr_t sp = context_sp(context);
    if (sp == 0) sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const size_t stack_limit = (g_minidump_type & 0x3) != 0 ? 256 * 1024 : 16 * 1024;
    w.u64(sp);
    const size_t length_at = w.offset();
    w.u32(0);
    w.patch_u32(length_at, w.memory(sp, stack_limit));
    const size_t count_at = w.offset();
    w.u32(0);
    ObjectList list{&w, 0};
    dl_iterate_phdr(dump_object, &list);
    w.patch_u32(count_at, list.count);
    return w.ok() ? 0 : (w.error() != 0 ? w.error() : EIO);
}

// Writes the dump file and its line in the report; nothing when the file cannot be created. The
// file holds stack bytes: it is readable by its owner only, and it is always a new file (an older
// one is removed first; a link or anything else planted in its place is never followed).
void dump_file(Report &report, const al_exception_record *record, const void *context) {
    static char dir[1024];
    if (khu_tmp_without_allocating(dir, sizeof dir) == 0) return;
    static char path[2048];
    const int n = std::snprintf(path, sizeof path, "%s/%s.%d.dmp", dir, al_log_progname(),
                                static_cast<int>(getpid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
    unlink(path);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const int error = write_dump(fd, record, context);
    if (close(fd) != 0 && error == 0) {
        report.textf("\t Can't write Minidump %s Error code: %08x\n", path,
                     static_cast<unsigned>(errno));
        return;
    }
    if (error == 0)
        report.textf("\t Minidump saved at %s\n", path);
    else
        report.textf("\t Can't write Minidump %s Error code: %08x\n", path,
                     static_cast<unsigned>(error));
}

// The crash report: the exception, the dump file and the stack trace.
void crash_report(const al_exception_record *record, const void *context, uintptr_t marker) {
    Report report("Stack trace", __LINE__);
    report.textf("Exception %08X (%s)\n", record->code, al_exception_text(record->code));
    dump_file(report, record, context);
    if (build_trace(context_pc(context), marker) == 0)
        report.text("\t Can't generate stacktrace: unable to initialize symbol table\n");
    else
        write_trace(report);
}

[[noreturn]] void end_process() {
    std::fflush(nullptr);
    _exit(AL_CRASH_EXIT_CODE & 0xff);
}

void last_resort(int) {
    _exit(AL_CRASH_EXIT_CODE & 0xff);
}

// Makes this thread the one that handles the fault, and arms the last resort: should the exit
// handlers or the report hang (a lock that the faulting code held), the alarm ends the process.
void begin_fault_handling() {
    g_reporter = static_cast<sig_atomic_t>(syscall(SYS_gettid));
    struct sigaction action {};
    action.sa_handler = last_resort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarm(kLastResortSeconds);
}

void crash_signal_handler(int signal_number, siginfo_t *info, void *context) {
    const int saved = errno;
    if (!g_filter_armed && g_reporter != 0) {
        // A fault while the fault is handled. In the handling thread (a second fault of the report
        // or of an exit handler) the process ends; another thread waits for it to end.
        if (g_reporter == static_cast<sig_atomic_t>(syscall(SYS_gettid))) last_resort(0);
        for (;;) pause();
    }
    al_exception_record record{};
    record.signal = signal_number;
    record.signal_code = info != nullptr ? info->si_code : 0;
    record.address = info != nullptr ? info->si_addr : nullptr;
    record.code =
        al_exception_code(signal_number, record.signal_code, record.address, context_sp(context));
    al_exception_filter(&record, context);
    // A fault during the report: the system's own handling ends the process.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    errno = saved;
}

// ---------------------------------------------------------------------------------------------
// Invalid parameters
// ---------------------------------------------------------------------------------------------

typedef void (*invalid_parameter_fn)(const char *, const char *, const char *, unsigned);

void ignore_invalid_parameter(const char *, const char *, const char *, unsigned) {}

uintptr_t g_invalid_caller = 0;

// A text of the report: at most 200 bytes, "not specified" when missing, control characters as
// '.'.
void report_text(const char *text, char *out) {
    if (text == nullptr) text = "not specified";
    size_t i = 0;
    for (; text[i] != '\0' && i < kInvalidTextMax; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = c < 0x20 || c == 0x7f ? '.' : static_cast<char>(c);
    }
    out[i] = '\0';
}

void library_invalid_parameter(const char *expression, const char *function, const char *file,
                               unsigned line) {
    const int saved = errno;
    char e[kInvalidTextMax + 1], f[kInvalidTextMax + 1], p[kInvalidTextMax + 1];
    report_text(expression, e);
    report_text(function, f);
    report_text(file, p);
    {
        Report report("Invalid Parameter", __LINE__);
        report.textf(
            "InvalidParameter detected:\nExpression:\t%s\nFunction:\t%s\nFile:\t\t%s\n"
            "Line:\t\t%u\nStack Trace:\n",
            e, f, p, line);
        if (build_trace(0, g_invalid_caller) == 0)
            report.text("\t Can't generate stacktrace: unable to initialize symbol table\n");
        else
            write_trace(report);
    }
    errno = saved;
}

invalid_parameter_fn g_invalid_handler = nullptr;  // the current handler (null: none installed)
invalid_parameter_fn g_invalid_saved = ignore_invalid_parameter;
int g_invalid_mode = 0;

}  // namespace

extern "C" {

void RunExitHandlers(void) {
    run_exit_handlers(false);
}

int al_atexit(al_exit_handler_fn handler) {
    if (handler == nullptr) return 1;
    for (ExitSlot &slot : g_exit_slots) {
        if (slot.handler == nullptr) {
            slot.handler = handler;
            slot.argument = 0;
            return 0;
        }
    }
    return 1;
}

int al_atexit_remove(al_exit_handler_fn handler) {
    if (handler == nullptr) return 1;
    for (ExitSlot &slot : g_exit_slots) {
        if (slot.handler == handler) {
            slot.handler = nullptr;
            slot.argument = 0;
            return 0;
        }
    }
    return 1;
}

void al_install_crash_handler(void) {
    if (g_handler_installed) return;
    al_set_minidump_type(std::getenv("MINIDUMP_TYPE"));
    // What the handler needs is made ready now: the unwinder is loaded by a first walk and the
    // program's path is read, so that the handler neither loads nor allocates for them.
    void *warm[2];
    backtrace(warm, 2);
    exe_path();
    // The date rules of the log lines are read now (a report takes the time in UTC with the
    // offset seen last), and counters 8 and 9 are looked up now.
    al_getdate();
    al_getdate_at(0, 1);
    prepare_fault_counters();
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t alt{};
        alt.ss_sp = g_alt_stack;
        alt.ss_size = sizeof g_alt_stack;
        sigaltstack(&alt, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = crash_signal_handler;
    // SA_NODEFER: a fault while the fault is handled enters the handler again (and ends the
    // process) instead of killing it unreported through a blocked signal.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kFaultSignalCount; ++i)
        sigaction(kFaultSignals[i], &action, &g_saved_actions[i]);
    g_handler_installed = true;
}

void al_restore_crash_handler(void) {
    if (!g_handler_installed) return;
    for (int i = 0; i < kFaultSignalCount; ++i)
        sigaction(kFaultSignals[i], &g_saved_actions[i], nullptr);
    g_handler_installed = false;
}

void al_set_minidump_type(const char *text) {
    unsigned type = 0;
    if (text != nullptr && std::sscanf(text, "0x%x", &type) == 1) g_minidump_type = type;
}

unsigned al_get_minidump_type(void) {
    return g_minidump_type;
}

void al_catch_signal(int signal_number) {
    void *warm[2];
    backtrace(warm, 2);
    exe_path();
    al_getdate();
    al_getdate_at(0, 1);
    prepare_fault_counters();
    signal(signal_number, core_dumped);
}

void core_dumped(int signal_number) {
    const uintptr_t marker = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    log_enable();
    signal(signal_number, SIG_DFL);
    const bool first = g_filter_armed != 0;
    if (first) {
        g_filter_armed = 0;
        begin_fault_handling();
    }
    run_exit_handlers(true);
    static char cwd[1024];
    if (getcwd(cwd, sizeof cwd) == nullptr) std::strcpy(cwd, "unknown");
    {
        Report report("CORE DUMPED", __LINE__);
        report.textf("core_dumped() signal %d cwd: '%s'\n", signal_number, cwd);
    }
    if (first) {
        al_exception_record record{};
        record.signal = signal_number;
        record.code = al_exception_code(signal_number, 0, nullptr, 0);
        crash_report(&record, nullptr, marker);
        end_process();
    }
    std::abort();
}

long al_exception_filter(const al_exception_record *record, void *context) {
    if (!g_filter_armed) return AL_EXCEPTION_CONTINUE_SEARCH;
    g_filter_armed = 0;
    begin_fault_handling();
    const uintptr_t marker = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    al_exception_record unknown{};
    if (record == nullptr) record = &unknown;
    run_exit_handlers(true);
    crash_report(record, context, context != nullptr ? 0 : marker);
    end_process();
}

const char *al_exception_text(uint32_t code) {
    static const struct {
        uint32_t code;
        const char *text;
    } kTexts[] = {
        {AL_EXC_ACCESS_VIOLATION, "Access violation"},
        {AL_EXC_DATATYPE_MISALIGNMENT, "Datatype misalignment"},
        {AL_EXC_BREAKPOINT, "Breakpoint"},
        {AL_EXC_SINGLE_STEP, "Single step"},
        {AL_EXC_ARRAY_BOUNDS_EXCEEDED, "Array bounds exceeded"},
        {AL_EXC_FLT_DENORMAL_OPERAND, "Float denormal operand"},
        {AL_EXC_FLT_DIVIDE_BY_ZERO, "Float divide by zero"},
        {AL_EXC_FLT_INEXACT_RESULT, "Float inexact result"},
        {AL_EXC_FLT_INVALID_OPERATION, "Float invalid operation"},
        {AL_EXC_FLT_OVERFLOW, "Float overflow"},
        {AL_EXC_FLT_STACK_CHECK, "Float stack check"},
        {AL_EXC_FLT_UNDERFLOW, "Float underflow"},
        {AL_EXC_INT_DIVIDE_BY_ZERO, "Integer divide by zero"},
        {AL_EXC_INT_OVERFLOW, "Integer overflow"},
        {AL_EXC_PRIV_INSTRUCTION, "Privileged instruction"},
        {AL_EXC_IN_PAGE_ERROR, "In page error"},
        {AL_EXC_ILLEGAL_INSTRUCTION, "Illegal instruction"},
        {AL_EXC_NONCONTINUABLE_EXCEPTION, "Noncontinuable exception"},
        {AL_EXC_STACK_OVERFLOW, "Stack overflow"},
        {AL_EXC_INVALID_DISPOSITION, "Invalid disposition"},
        {AL_EXC_GUARD_PAGE, "Guard page"},
        {AL_EXC_INVALID_HANDLE, "Invalid handle"},
    };
    for (const auto &t : kTexts)
        if (t.code == code) return t.text;
    if ((code & 0xFFFFFF00u) == AL_EXC_SIGNAL_BASE) {
        const char *text = sigdescr_np(static_cast<int>(code & 0xFFu));
        if (text != nullptr) return text;
    }
    return "Unknown error";
}

uint32_t al_exception_code(int signal_number, int signal_code, const void *address,
                           uintptr_t stack_pointer) {
    switch (signal_number) {
        case SIGSEGV: {
            const uintptr_t at = reinterpret_cast<uintptr_t>(address);
            // Memory this close to the stack pointer is the stack: a fault there means the stack
            // has run into its guard.
            const uintptr_t distance = at > stack_pointer ? at - stack_pointer : stack_pointer - at;
            if (stack_pointer != 0 && at != 0 && distance < kStackOverflowReach)
                return AL_EXC_STACK_OVERFLOW;
            return AL_EXC_ACCESS_VIOLATION;
        }
        case SIGBUS:
            return signal_code == BUS_ADRALN ? AL_EXC_DATATYPE_MISALIGNMENT : AL_EXC_IN_PAGE_ERROR;
        case SIGFPE:
            switch (signal_code) {
                case FPE_INTDIV:
                    return AL_EXC_INT_DIVIDE_BY_ZERO;
                case FPE_INTOVF:
                    return AL_EXC_INT_OVERFLOW;
                case FPE_FLTDIV:
                    return AL_EXC_FLT_DIVIDE_BY_ZERO;
                case FPE_FLTOVF:
                    return AL_EXC_FLT_OVERFLOW;
                case FPE_FLTUND:
                    return AL_EXC_FLT_UNDERFLOW;
                case FPE_FLTRES:
                    return AL_EXC_FLT_INEXACT_RESULT;
                case FPE_FLTSUB:
                    return AL_EXC_ARRAY_BOUNDS_EXCEEDED;
                default:
                    return AL_EXC_FLT_INVALID_OPERATION;
            }
        case SIGILL:
            return signal_code == ILL_PRVOPC || signal_code == ILL_PRVREG
                       ? AL_EXC_PRIV_INSTRUCTION
                       : AL_EXC_ILLEGAL_INSTRUCTION;
        case SIGTRAP:
            return signal_code == TRAP_TRACE ? AL_EXC_SINGLE_STEP : AL_EXC_BREAKPOINT;
        default:
            return AL_EXC_SIGNAL_BASE | (static_cast<uint32_t>(signal_number) & 0xFFu);
    }
}

void al_invalid_parameter(const char *expression, const char *function, const char *file,
                          unsigned line) {
    g_invalid_caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    if (g_invalid_handler != nullptr) g_invalid_handler(expression, function, file, line);
}

void al_install_invalid_parameter_handler(void) {
    if (g_invalid_mode == 0)
        g_invalid_handler = library_invalid_parameter;
    else
        g_invalid_saved = library_invalid_parameter;
}

int al_quiet_invalid_parameter(int mode) {
    mode = mode != 0 ? 1 : 0;
    const int previous = g_invalid_mode;
    if (g_invalid_handler == nullptr) g_invalid_handler = library_invalid_parameter;
    if (mode != g_invalid_mode) {
        const invalid_parameter_fn current = g_invalid_handler;
        g_invalid_handler = g_invalid_saved;
        g_invalid_saved = current;
        g_invalid_mode = mode;
    }
    return previous;
}

int al_is_windows95_family(void) {
    return 0;
}
}
