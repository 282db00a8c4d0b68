/* The check programs' one way to report: a failed condition is printed with its reason and counted;
 * the program ends with the count. */
#pragma once

#include <stdio.h>

static int failures;
#define CHECK(cond, ...)          \
  do {                            \
    if (!(cond)) {                \
      printf("FAIL %s: ", #cond); \
      printf(__VA_ARGS__);        \
      printf("\n");               \
      ++failures;                 \
    }                             \
  } while (0)
