#pragma once

// Marks a loadable module's entry point: the one name the module shows to the program that loads it.
#ifdef _WIN32
#define RADIO_MODULE_EXPORT __declspec(dllexport)
#else
#define RADIO_MODULE_EXPORT __attribute__((visibility("default")))
#endif
