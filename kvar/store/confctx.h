// The open conference: its topic table and the current topic, whose message
// index is in memory while it is current.
#pragma once
#include <cstdint>

struct confinf;
struct idxent;
struct refent;

constexpr int MAXROOM = 27;      // topic slots 0 to 26
constexpr int NBLOCK = 16;       // index blocks of BLOCKSIZE numbers
constexpr int BLOCKSIZE = 1024;
constexpr int MAXMSGNO = NBLOCK * BLOCKSIZE - 1;  // 16383
constexpr int TOPICNAMEMAX = 35;
constexpr uint16_t NOFIRST = 32767;  // first of a topic without messages

// Where a topic's index in memory came from.
enum idxstate : int8_t {
  IDX_NONE = 0,     // not loaded
  IDX_FILE = 1,     // from the index file
  IDX_PARKED = 2,   // from or to the topic's temporary file
  IDX_CHANGED = 3,  // changed in memory
};

struct roominf {
  uint8_t no;          // slot number, also the topic number in the index file
  uint8_t order;       // display position 1, 2, ...; 0 = unused slot
  char name[TOPICNAMEMAX + 1];
  uint16_t lastread;   // the message the user was at when the topic was left
  uint16_t count;      // messages in the index
  uint16_t first;      // lowest number; 32767 when there is none
  uint16_t last;       // highest number; 0 when there is none
  int32_t idxpos;      // offset of the topic's run in the index file
  idxstate state;
  idxent *blocks[NBLOCK];
};

struct confctx {
  confinf *conf;       // its entry in the conference table
  char mode;           // 'r' reading, 'w' writing
  uint16_t cur;        // current message of the current topic
  uint16_t refstart;   // where reference reading started
  uint16_t ntree;      // entries of the comment tree
  refent *tree;        // the comment tree, none when there is none
  char stem[13];
  char tmpname[80];    // the current topic's parked index file: a 65-character
                       // index directory, stem, "." and two digits
  roominf *room;       // the current topic, none when there is none
  // A file of the conference could not be read whole: what is in memory is
  // part of it, and nothing of it is written back.
  bool unread;
  roominf rooms[MAXROOM];
};

extern confctx *ctx;  // the open conference of the program, none if none
