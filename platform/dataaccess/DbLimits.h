#pragma once
// Bounds on what one database statement may take besides its values (those
// are cc::limits::MaxSqlValueBytes): the temporary storage of a SQLite
// statement, and the time a PostgreSQL server may work on one.
#include <cstdint>

namespace cc::limits {

// Bytes one temporary file of a SQLite connection may hold (the sorter of
// an ORDER BY, a DISTINCT, a materialised view): a statement that would
// spill past it (a view that never ends behind a walk's ORDER BY) fails
// with an error instead of filling the disk. Sorting the rows of a real
// layer by a field takes far less.
inline constexpr int64_t MaxSqlTempBytes = int64_t(512) << 20;

// Milliseconds a PostgreSQL server may work on one statement (its
// statement_timeout, set for each session), about a minute as the SQLite
// bound on a statement's work: a statement that would never end fails
// instead of hanging. A busy viewer's Esc cancels it sooner.
inline constexpr int64_t MaxSqlStatementMs = 60000;

// Milliseconds a PostgreSQL statement may wait for a lock another session
// holds (its lock_timeout, set for each session): a write is never bound
// in its own work (an import's index build takes its time), but a save
// behind another login's open transaction fails, saying why, instead of
// hanging the program.
inline constexpr int64_t MaxSqlLockWaitMs = 60000;

}  // namespace cc::limits
