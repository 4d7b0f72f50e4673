// Defaults for the sanitized test build's undefined-behaviour checker, read before
// UBSAN_OPTIONS (which may still override them). Every program that links the platform layer
// gets them, so a launcher started by hand from the test build does not end on a false report
// from the browser engine that shares its process.
#ifdef LAUNCHER_UBSAN_SUPPRESSIONS
// The runtime looks this hook up by its reserved name.
extern "C" const char* __ubsan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "print_stacktrace=1:suppressions=" LAUNCHER_UBSAN_SUPPRESSIONS;
}
#endif
