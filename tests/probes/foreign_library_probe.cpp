// A shared library with nothing in it but one function: what a test loads into a
// probe from a folder its user may write.
extern "C" int foreign_library_probe_answer() { return 42; }
