// Memory, clock and environment.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>

// Reports exhausted memory at place ("conf(29)loadallconf") and ends the
// program with status 10.
[[noreturn]] void nomem(const char *place);
// Zero-filled allocation and resizing that end the program through nomem.
void *far_alloc(size_t n, const char *place);
void *far_realloc(void *p, size_t n, const char *place);
void far_free(void *p);

// Milliseconds of a clock that only goes forward, for pacing output.
long long host_msec();
// Waits ms milliseconds (less when a signal comes).
void host_pause(int ms);

// The calendar text of a time: "Wed Jan 02 02:03:55 1980\n".
std::string cal_text(time_t t);

// An environment value in CP932; false when the variable does not exist.
bool env_get(const char *name, std::string &value);
