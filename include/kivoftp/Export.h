// KIVO_API marks what the shared library exports; it is built with hidden visibility, so
// anything not marked stays inside it. KIVO_LOCAL keeps a type of the library's own that is
// nested in an exported class (its Impl) inside as well. In the static libraries neither
// changes anything.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KIVO_API __attribute__((visibility("default")))
#define KIVO_LOCAL __attribute__((visibility("hidden")))
#else
#define KIVO_API
#define KIVO_LOCAL
#endif
