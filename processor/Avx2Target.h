#pragma once

// Brackets code that is compiled for AVX2 inside a file built for the x86-64 baseline (SSE2), so
// that one binary carries both builds and picks one at run time.
#if defined (__clang__)
 #define SORV_AVX2_BEGIN _Pragma ("clang attribute push (__attribute__ ((target (\"avx2\"))), apply_to = function)")
 #define SORV_AVX2_END   _Pragma ("clang attribute pop")
#else
 #define SORV_AVX2_BEGIN _Pragma ("GCC push_options") _Pragma ("GCC target (\"avx2\")")
 #define SORV_AVX2_END   _Pragma ("GCC pop_options")
#endif
