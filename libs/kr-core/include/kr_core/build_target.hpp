#pragma once

// The processor and the system this build was compiled for, as the build line of a report and
// the crash text name them. Taken from the compiler's target, so that a build for another
// processor says so. No header is included, so that any compiler's target can read this alone.

namespace kr_core {

#if defined(__x86_64__)
inline constexpr const char kArchitecture[] = "x86_64";
#elif defined(__i386__)
inline constexpr const char kArchitecture[] = "x86";
#elif defined(__aarch64__)
inline constexpr const char kArchitecture[] = "aarch64";
#elif defined(__arm__)
inline constexpr const char kArchitecture[] = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr const char kArchitecture[] = "riscv64";
#elif defined(__powerpc64__)
inline constexpr const char kArchitecture[] = "powerpc64";
#elif defined(__s390x__)
inline constexpr const char kArchitecture[] = "s390x";
#elif defined(__loongarch64)
inline constexpr const char kArchitecture[] = "loongarch64";
#else
inline constexpr const char kArchitecture[] = "unknown";
#endif

// The operating system: this build is for Linux only.
inline constexpr const char kSystem[] = "linux";

}  // namespace kr_core
