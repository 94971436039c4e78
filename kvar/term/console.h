// Screen and keyboard primitives of the pager and the browser: direct
// console output, single keys without echo, two-byte key codes, and
// cutting texts to a width without splitting a double-byte character.
#pragma once
#include <cstdint>

// Ctrl-C read as a key, or the answer to every key read after a SIGINT:
// the work under way stops.
constexpr int KEY_INTR = 0x03;

void con_putc(int c);
void con_puts(const char *s);
void cursor_to(int col, int line);   // both from 1
int get_key_byte();
bool key_waiting();
int unget_key(int b);                // 0, or -1 when a byte is already pushed back
uint16_t get_key();                  // first byte low, a second byte sent with it high
// One key for a question, read whole: a key that sends two bytes (0 and a
// scan code, a double-byte character) answers with its first.
int answer_key();
int flush_getkey();
void beep_flush();
void cut_width(char *s, int w);
void strip_preview(char *dst, int dstsize, const char *src);

