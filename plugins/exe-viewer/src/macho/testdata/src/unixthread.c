// The whole program of the thread-state executables.
int start(void) { return 42; }
