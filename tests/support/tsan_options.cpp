// The thread sanitizer's settings built into a test program, under those given in TSAN_OPTIONS.
// The sound server's client library is not instrumented: it hands its packets and memory blocks
// from thread to thread through free lists of its own atomics, which the sanitizer cannot see,
// so its own copies into recycled blocks look like races. Accesses made by the functions it
// intercepts (memcpy, recvmsg) are therefore checked only when our code calls them; every
// access of our own code, the callbacks the library calls included, is checked as before.
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}
