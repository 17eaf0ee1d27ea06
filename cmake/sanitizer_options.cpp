// The sanitizer options every program of a sanitized build starts with; ASAN_OPTIONS,
// LSAN_OPTIONS and UBSAN_OPTIONS in the environment still override them.

#define SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char *

// Leaks are not checked here: the one place that checks them is the whole sessions of
// tests/shutdown_test.cpp, which turns detect_leaks on for them. apitrace, in the conformance
// runs, preloads its tracer ahead of the runtime; it defines no allocation functions, so the
// runtime's interceptors still win.
SANITIZER_HOOK __asan_default_options() {
  return "detect_leaks=0:abort_on_error=0:verify_asan_link_order=0";
}

// Leaks that belong to the libraries under the layer are suppressed by the committed list,
// quietly, so that a clean run writes nothing to stderr.
SANITIZER_HOOK __lsan_default_options() {
  return "suppressions=" LEAK_SUPPRESSIONS ":print_suppressions=0";
}

// Undefined behaviour ends the program, with the stack that led to it.
SANITIZER_HOOK __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
