// The sanitizers' defaults for every fuzz target, compiled in so that a reproducer behaves the
// same however it is run.
//
// AddressSanitizer keeps freed memory out of use for a while (its quarantine, 256 MB by default)
// and fills new blocks: with the many small blocks of these parsers, nearly every allocation then
// lands on a fresh page, and a fresh page costs 10 to 14 us on these virtual machines, more than
// the parse itself. 16 MB of quarantine still outlasts everything one input allocates, so a use
// after free within one run is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

// Any undefined behaviour stops the run with its stack, like a crash.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
