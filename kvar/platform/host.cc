/*
 * Thin wrappers over the C library and the system clock, in which a failed allocation ends the run
 * through nomem, so callers get no null to check.
 */
#include "platform/host.h"

#include <cstdlib>
#include <cstring>

#include "platform/charset.h"
#include "platform/console.h"
#include "platform/file.h"

void nomem(const char *place) {
  hf_printf(hf_err, "%s: Not enough memory\n", place);
  host_exit(10);
}

void *far_alloc(size_t n, const char *place) {
  // A size of 0 asks for one byte, since calloc may answer 0 with null, which would pass for
  // exhausted memory.
  void *p = calloc(n ? n : 1, 1);
  if (!p) nomem(place);
  return p;
}

void *far_realloc(void *p, size_t n, const char *place) {
  // Bytes gained by growing are not cleared.
  void *q = realloc(p, n ? n : 1);
  if (!q) nomem(place);
  return q;
}

void far_free(void *p) { free(p); }

long long host_msec() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

void host_pause(int ms) {
  // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

std::string cal_text(time_t t) {
  char buf[64];
  struct tm tm;
  localtime_r(&t, &tm);
  // The calendar text is English whatever the locale.
  static const char *const day[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %d\n", day[tm.tm_wday % 7], mon[tm.tm_mon % 12],
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

bool env_get(const char *name, std::string &value) {
  const char *v = getenv(name);
  // value stays untouched here; a variable set but empty still gives true.
  if (!v) return false;
  value = cs_from_host(v);
  return true;
}
