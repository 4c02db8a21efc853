#pragma once

// The system's trust store, held once for the whole process.

#include <chrono>

namespace karvo::platform {

// Puts one database in front of the TLS backend's system database and makes it the backend's
// default, so that every TLS connection of the process checks its peer against the one copy of
// the trust store. Without it the GnuTLS backend loads a copy of its own into every connection
// whose database is a GnuTLS one (about 4 MiB each, for as long as the connection is kept open);
// a connection with a database of another kind leaves every check to that database. What is
// trusted does not change: each check goes to the system database. Idempotent and thread-safe;
// call it before the first TLS connection is made. The system database itself is loaded at the
// first check, so that a run that makes no TLS connection never holds it, and let go (its memory
// handed back) once no check has needed it for a while: the next check loads it again.
void share_system_trust();

// How long the shared store keeps the system database after the last check that needed it
// (10 s unless told otherwise). The release runs from the main context, so a process without a
// running main loop keeps the database. No effect before share_system_trust().
void keep_system_trust_for(std::chrono::milliseconds duration);

// Whether the shared store holds the system database now.
bool system_trust_loaded();

}  // namespace karvo::platform
