// QtHandOverTsan.cpp - ThreadSanitizer suppressions for the caption tests (read only by a
// -DNASSCOUT_SANITIZE=thread build; any other build ignores the function).
//
// The parse hands its notifications to the main thread by Qt's queued invocation. Qt itself is
// not built with ThreadSanitizer, so the lock in Qt's event queue and the reference count that
// order the worker's building (and dropping) of the handed-over call against the main thread's
// running of it are invisible, and every hand-over that the main thread meets while the parse
// still runs is reported as a race. Only races with one side inside Qt's invokeMethod, which
// does nothing but build, post and drop such a call, are suppressed.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "race:invokeMethod\n";
}
