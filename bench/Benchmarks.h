// Each benchmark sets its scene in an empty test root, and throws if a job fails.
#pragma once

#include <benchmark/benchmark.h>

namespace zp::bench {

// True where only the outcome counts, not the time: then no row waits for files to settle.
bool QuickRun();

// An operation to a running helper, against the same two frames over a bare socket.
void RoundTrip(benchmark::State& state);

// The first operation, against OpenSSL's check of the signature, a spawn and the same frames.
void Launch(benchmark::State& state);

// A chain of three certificates through the collective store, against OpenSSL with the root loaded once.
void ChainInPemFolder(benchmark::State& state);
void ChainInKeychain(benchmark::State& state);

// MsgCatalog::getMessage, against the C library's dgettext on the same files: texts that the product's
// catalog translates, and texts that neither it nor the default catalog has.
void Catalog(benchmark::State& state);
void CatalogMiss(benchmark::State& state);

// One line through CAppLog and its logger, against the same text written straight to the system's log.
void LogLine(benchmark::State& state);

// CHash::HashFile, against a plain loop of read and EVP_DigestUpdate.
void Hash(benchmark::State& state);

// Parsing and walking a record, against the same for a tenth of its attributes.
void TlvGrowth(benchmark::State& state);

// Not timed. Each iteration launches a helper, has it carry out some operations, and closes it, all through
// one started plug-in. It counts what the process holds after the warm-up and again at the end.
void MemoryGrowth(benchmark::State& state);
inline constexpr int kOperationsPerLaunch = 50;
inline constexpr int kWarmUpOperations = 1000;
// The counters that it leaves: the growth of the heap in use, of open descriptors and of threads.
inline constexpr char kHeapGrowthKiB[] = "heap-kib";
inline constexpr char kDescriptorGrowth[] = "fds";
inline constexpr char kThreadGrowth[] = "threads";

}  // namespace zp::bench
