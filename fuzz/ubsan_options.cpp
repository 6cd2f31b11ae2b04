// The UndefinedBehaviorSanitizer defaults of the libFuzzer programs: every report stops the run
// (so libFuzzer keeps the input as a crash), with a stack, and the dependency's one known
// report is suppressed (ubsan.supp beside this file). UBSAN_OPTIONS, when set, adds to these
// and overrides them.
//
// Linked into the libFuzzer programs only; the runtime reads it once at start-up.

extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" BROX_UBSAN_SUPPRESSIONS;
}
