// Every public header of safeurl includes this one first. The headers are C++20 (concepts,
// std::span, designated initialisers, ...); a program compiled to an older standard is told so
// in one message here, rather than in screens of template errors from the headers that follow.
//   g++ -std=c++17 -c prog.cpp   ->  error: #error "safeurl needs C++20 (-std=c++20 or later)"
#pragma once

#if __cplusplus < 202002L
#error "safeurl needs C++20 (-std=c++20 or later)"
// #error lets the compiler go on; a header that cannot be found ends the compilation here.
#include "safeurl needs C++20"
#endif
