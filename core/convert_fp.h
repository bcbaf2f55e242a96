// Included last by the conversion, compositing and line sources: the
// single- and double-precision steps of their rules must round exactly as
// IEEE single and double arithmetic does. 32-bit x86 builds would otherwise
// evaluate them on the x87 unit with wider intermediates, so there the
// functions that follow use SSE2 arithmetic.
#ifndef CORE_CONVERT_FP_H
#define CORE_CONVERT_FP_H

#if defined(__GNUC__) && !defined(__clang__)
#if defined(__i386__)
#pragma GCC target("sse2,fpmath=sse")
#endif
#endif

#endif
