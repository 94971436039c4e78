#include "term/console.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/sjis.h"

namespace {

int pushed;  // the pushed-back key byte; 0 = none

}  // namespace

void con_putc(int c) {
  char b = (char)c;
  con_write(&b, 1);
}

void con_puts(const char *s) { con_write(s, strlen(s)); }

void cursor_to(int col, int line) {
  char buf[32];
  snprintf(buf, sizeof buf, "\x1b[%d;%dH", line, col);
  con_puts(buf);
}

int get_key_byte() {
  if (pushed) {
    int b = pushed;
    pushed = 0;
    return b;
  }
  return key_read();
}

bool key_waiting() { return pushed || key_ready(); }

int unget_key(int b) {
  if (pushed) return -1;
  pushed = b & 0xFF;
  return 0;
}

// Only the bytes of one key make one code: two keys typed quickly stay two
// keys, whatever their bytes.
uint16_t get_key() {
  bool whole = pushed;  // a byte pushed back is a key of its own
  int b1 = get_key_byte() & 0xFF;
  if (!whole && key_more()) {
    int b2 = get_key_byte() & 0xFF;
    return (uint16_t)(b2 << 8 | b1);
  }
  return (uint16_t)b1;
}

int answer_key() {
  bool whole = pushed;
  int k = get_key_byte() & 0xFF;
  if (!whole && key_more()) get_key_byte();
  key_line_done(k);
  return k;
}

int flush_getkey() {
  while (key_waiting() && !key_eof()) get_key_byte();
  return answer_key();
}

void beep_flush() {
  con_putc(7);
  while (key_waiting() && !key_eof()) get_key_byte();
}

void cut_width(char *s, int w) {
  int len = (int)strlen(s);
  int n = len < w ? len : w;
  if (n <= 0) {
    s[0] = 0;
    return;
  }
  // Classify the byte at n - 1 by walking from the start.
  enum { single, lead, trail, illegal } kind = single;
  for (int i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    if (kind == lead) kind = sjtrail(c) ? trail : illegal;
    else kind = sjlead(c) ? lead : single;
  }
  if (kind == lead) s[n - 1] = 0;
  else if (kind == illegal) s[n - 2] = 0;
  else s[n] = 0;
}

void strip_preview(char *dst, int dstsize, const char *src) {
  int n = (int)strlen(dst);
  for (const unsigned char *p = (const unsigned char *)src; *p && n < dstsize - 1; p++) {
    if (*p == '\n') dst[n++] = ' ';
    else if (*p > 0x20) dst[n++] = (char)*p;
  }
  dst[n] = 0;
}
