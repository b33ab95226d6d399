// What the login peers share: the loopback listener that serves each connection in a child
// process, bounded reads and writes on a socket, the check of a command against the installation
// it may run programs of, running the command on the connection, and the record file that tests
// read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace loginpeer {

// How long a connection's child may live at most, so that a forgotten peer cannot linger.
constexpr unsigned kChildLifetimeSeconds = 300;

// A TCP socket listening on 127.0.0.1 at a port the system chose; -1 with errno.
int listen_loopback(int *port);

// Writes "port <n>\n" to standard output, then accepts connections until standard input ends or
// fails; each connection is served by `handle` (the connected socket) in a child process that
// exits with its result. Returns the exit code of the peer.
int serve(int listen_fd, int port, const std::function<int(int)> &handle);

// Reads exactly `n` bytes; false at end of input or on an error.
bool read_exact(int fd, void *buffer, size_t n);
// Reads a NUL-terminated text of at most `max` characters a byte at a time (nothing past its
// NUL); false at end of input, on an error or for a longer text.
bool read_text(int fd, std::string *out, size_t max);
// Sends all bytes; false on an error.
bool write_all(int fd, const void *data, size_t n);
bool write_all(int fd, const std::string &bytes);
// Appends a big-endian 16-bit value.
void put16(std::string *out, unsigned value);
// Reads until the peer closes the connection (or the child's lifetime ends).
void drain(int fd);

// Why `command` may not be run: "" when it is an executable file below "<root>/bin/" (no ".."
// in it), else the reason.
std::string command_refusal(const std::string &root, const std::string &command);
// Runs `command` with its standard input and output on `fd` and no other descriptor. Returns only
// when the program cannot be started.
void run_command(int fd, const std::string &command);

// Appends a line to the record file `path` (none when null or empty).
void record(const char *path, const std::string &line);

}  // namespace loginpeer
