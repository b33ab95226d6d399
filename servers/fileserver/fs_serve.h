// The requests of the file server: opening, reading, writing and positioning files, file
// operations by path, record locks and directory scans, answered one at a time on the connection.
#pragma once

namespace fileserver {

// Deliberate faults for tests of the client's checks (switch "-fault <name>"); never used
// otherwise.
enum class Fault {
    none,
    long_read,         // "long-read": a read answers more bytes than were asked for
    long_write_count,  // "long-write-count": a write claims more bytes than were sent
    long_path,         // "long-path": an open answers a path of 5000 characters
    long_name,         // "long-name": a directory scan answers a name of 300 characters
};

// The fault of a switch value; false for an unknown name.
bool fault_by_name(const char *name, Fault *fault);

// Answers requests on the connected socket `fd` until the client ends the session (request 127)
// or closes the connection. Returns the exit code: 0 then, 1 when the connection failed, 3 for a
// request that cannot be followed (its layout is unknown, or it announces a negative length).
int serve(int fd, Fault fault);

}  // namespace fileserver
