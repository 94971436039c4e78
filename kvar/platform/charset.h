// Text is CP932 (Shift-JIS) inside the program.  Where it meets the terminal
// (standard output and error, the console, the keyboard, arguments and the
// environment) it is converted to and from the terminal's charset, which is
// UTF-8 or, when conversion is off, the same raw CP932 bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Decides whether conversion is on: KVAR_CHARSET=UTF-8 or CP932 wins,
// else the locale's codeset, else (no such locale installed) its name.
void cs_init();
bool cs_convert();
// True when text for a terminal gets a blank after each double-byte
// character that a UTF-8 terminal draws one column wide, so that it takes
// the two columns the program counts (KVAR_AMBIWIDTH=2 turns this off).
bool cs_pad();

// Streaming CP932 -> terminal conversion: a lead byte written alone waits for
// its trail byte; an invalid sequence comes out as U+FFFD.
struct cs_stream {
  unsigned char lead = 0;
  bool pad = false;  // the stream is a terminal and cs_pad() holds
};
void cs_put(cs_stream &st, const char *p, size_t n, std::string &out);
// Ends the stream: a lead byte still waiting becomes U+FFFD.
void cs_end(cs_stream &st, std::string &out);

// CP932 gives some characters two or three codes (the NEC selection of the
// IBM extensions beside the IBM extensions, NEC row 13 beside JIS row 2),
// and every converter maps them to one Unicode character.  The lowest code
// of the character of a double-byte code; any other code stands for itself.
uint16_t cs_onecode(uint16_t code);

// CP932 -> UTF-8 whatever the terminal, for files made for other programs.
// A code that stands for no Unicode character (an invalid sequence, an
// unassigned code, a user-defined character of the PC) becomes the geta mark
// U+3013 and adds one to replaced.  Both codes of a character that CP932
// holds twice give the same character.
void cs_utf8(cs_stream &st, const char *p, size_t n, std::string &out, long &replaced);
void cs_utf8_end(cs_stream &st, std::string &out, long &replaced);

// Whole texts, for names, command lines, arguments and environment values.
// Input without a CP932 form (invalid UTF-8, a character CP932 lacks)
// becomes the geta mark 81 AC.
std::string cs_to_host(std::string_view cp932);
std::string cs_from_host(std::string_view host);
// The same from UTF-8 whatever the terminal, for text that other programs
// give: what a user types into a page of an export.
std::string cs_from_utf8(std::string_view utf8);
