// ExitStatus.h - nasscout-cli's exit statuses, as --help and the manual page list them.
#pragma once

constexpr int kExitFound = 0;      // at least one device listed (and after --watch)
constexpr int kExitNoneFound = 1;  // the search ran and listed none
constexpr int kExitUsage = 2;      // a usage error
constexpr int kExitNoBroker = 3;   // the broker: no connection, or no inventory in time
constexpr int kExitCannotSearch = 4; // no search: no worker set up, no interface to search on
// --from: the inventory came, but some sites' devices did not match their summaries in time
// (the list is printed, those sites are named on stderr).
constexpr int kExitIncomplete = 5;
constexpr int kExitInterrupted = 130; // SIGINT during a search or before the list was written
constexpr int kExitTerminated = 143;  // SIGTERM, likewise
