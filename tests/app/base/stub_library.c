/* A shared library that has none of the functions the program looks up. */
int tarvo_stub_library_marker(void) { return 0; }
