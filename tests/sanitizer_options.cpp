// Linked into every test executable. Under AddressSanitizer, a task's frame
// that outlives the test which started it is a real fault (the test's locals
// are gone); moving returned frames aside makes such a use fail loudly instead
// of once in a while. ASAN_OPTIONS still overrides this.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
