// The request block on the wire: layout, stamping by msend, reading by mrecv.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "net/tcpip.h"
#include "net/zio.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"
#include "tests/support/faultserver.h"
#include "platform/dos/trace.h"
#include "tests/net/nettest.h"

class BlockTest : public NetTest {};

// Turns bytes into readable hex so that a failed comparison can be understood. The loop variable
// is unsigned, since a negative char would print as more than two digits; two digits, a space and
// the closing zero fill b exactly.
static std::string hexof(const std::string &s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

TEST_F(BlockTest, QuoteRequestOfTheWorkedExampleGoesOutByteForByte) {
  // The server collects bytes until the client closes, so soclose has to come before finish, and
  // received is read only after that.
  FaultServer srv([](int fd, FaultServer &s) { s.readall(fd); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  strcpy(m.id, "somebody else");  // msend overwrites what the caller left
  m.version = 5;
  m.clienttype = 9;
  m.request = REQ_QUOTE;
  m.category = 3;
  EXPECT_EQ(msend(ns, &m), 0);
  soclose(ns);
  srv.finish();
  // The wire layout is 20 bytes of id, five 4-byte numbers (version, client type, request,
  // category, misc) and 50 bytes of text: 20 + 20 + 50 = 90. The pieces with zeros in them carry
  // an explicit length, because a plain literal would end at the first zero. 0x7A is 122.
  std::string want = std::string("12345") + std::string(15, '\0') + std::string("\x7A\0\0\0", 4) +
                     std::string("\x01\0\0\0", 4) + std::string("\x01\0\0\0", 4) + std::string("\x03\0\0\0", 4) +
                     std::string(4, '\0') + std::string(50, '\0');
  ASSERT_EQ(want.size(), 90u);
  EXPECT_EQ(hexof(srv.received()), hexof(want));
  // The stamping is done in the caller's own block, not only in the bytes sent.
  EXPECT_STREQ(m.id, "12345");
  EXPECT_EQ(m.version, 122);
  EXPECT_EQ(m.clienttype, 1);
}

TEST_F(BlockTest, FieldsAreLittleEndianAndTextsZeroPadded) {
  Zorvikblock m;
  memset(&m, 0xAB, sizeof m);  // garbage behind the texts must not reach the wire
  strcpy(m.id, "abc");
  strcpy(m.datablock, "FUNNY.TXT");
  m.version = 122;
  m.clienttype = 1;
  m.request = -2;
  m.category = 0x01020304;
  m.misc = 1000000;
  unsigned char w[ZBLOCKSIZE];
  zencode(&m, w);
  EXPECT_EQ(std::string((char *)w, 3), "abc");
  for (int i = 3; i < 20; i++) EXPECT_EQ(w[i], 0) << i;
  // The lowest byte goes first: -2 is FE FF FF FF, and 1000000 is 0x0F4240, sent as 40 42 0F 00.
  const unsigned char req[4] = {0xFE, 0xFF, 0xFF, 0xFF}, cat[4] = {4, 3, 2, 1}, misc[4] = {0x40, 0x42, 0x0F, 0};
  EXPECT_EQ(memcmp(w + 28, req, 4), 0);
  EXPECT_EQ(memcmp(w + 32, cat, 4), 0);
  EXPECT_EQ(memcmp(w + 36, misc, 4), 0);
  EXPECT_EQ(std::string((char *)w + 40, 9), "FUNNY.TXT");
  for (int i = 49; i < 90; i++) EXPECT_EQ(w[i], 0) << i;
  Zorvikblock back;
  // Decoding the same bytes must restore the values, including the sign of the request.
  zdecode(w, &back);
  EXPECT_STREQ(back.id, "abc");
  EXPECT_EQ(back.request, -2);
  EXPECT_EQ(back.category, 0x01020304);
  EXPECT_EQ(back.misc, 1000000);
  EXPECT_STREQ(back.datablock, "FUNNY.TXT");
}

TEST_F(BlockTest, UserIdOfNineteenCharactersFillsTheIdField) {
  // Nineteen characters and the closing zero take up all 20 bytes of the field, so this is the
  // longest id that still ends with a zero on the wire.
  strcopy(userid, sizeof userid, "1234567890123456789");
  FaultServer srv([](int fd, FaultServer &s) { s.readall(fd); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  m.request = REQ_PING;
  ASSERT_EQ(msend(ns, &m), 0);
  soclose(ns);
  srv.finish();
  std::string got = srv.received();
  ASSERT_EQ(got.size(), 90u);
  EXPECT_EQ(got.substr(0, 19), "1234567890123456789");
  EXPECT_EQ(got[19], '\0');
}

TEST_F(BlockTest, ReplyTextFillingTheWholeFieldIsReadAsFiftyCharacters) {
  std::string fifty(50, 'x');
  std::string reply = blockbytes(ST_OK, 7, 9);
  // Both texts fill their wire fields with no zero byte. The reader has to add one itself, so the
  // block in memory needs room for 51 and 21 characters.
  memcpy(&reply[40], fifty.data(), 50);
  memcpy(&reply[0], "SERVERSERVERSERVERSE", 20);  // an id without a zero byte
  FaultServer srv([&](int fd, FaultServer &s) {
    Zorvikblock req;
    // The reply goes out only after a whole request has arrived, the order in which the client
    // calls msend and mrecv.
    if (s.readblock(fd, &req)) s.sendall(fd, reply);
    s.hold(fd);
  });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  m.request = REQ_TRAILER;
  ASSERT_EQ(msend(ns, &m), 0);
  ASSERT_EQ(mrecv(ns, &m), 0);
  soclose(ns);
  EXPECT_EQ(std::string(m.datablock), fifty);
  EXPECT_EQ(std::string(m.id), "SERVERSERVERSERVERSE");
  EXPECT_EQ(m.request, ST_OK);
  EXPECT_EQ(m.category, 7);
  EXPECT_EQ(m.misc, 9);
}

TEST_F(BlockTest, MsendWhenQuittingSendsNothing) {
  FaultServer srv([](int fd, FaultServer &s) { s.readall(fd); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  // Set once the connection stands, so the refusal comes from msend. The server must then see no
  // bytes at all, not even part of a block.
  quitnow = 1;
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  m.request = REQ_PING;
  EXPECT_EQ(msend(ns, &m), -1);
  soclose(ns);
  srv.finish();
  EXPECT_EQ(srv.received().size(), 0u);
}

TEST_F(BlockTest, SenderrSendsOnlyTheStatus) {
  FaultServer srv([](int fd, FaultServer &s) { s.readall(fd); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  // The status travels in the request field. The block is still stamped with the user's id and the
  // version like any other, and the remaining fields are zero.
  senderr(ns, ST_FILEERROR);
  soclose(ns);
  srv.finish();
  std::string got = srv.received();
  ASSERT_EQ(got.size(), 90u);
  Zorvikblock m;
  zdecode((const unsigned char *)got.data(), &m);
  EXPECT_EQ(m.request, ST_FILEERROR);
  EXPECT_EQ(m.category, 0);
  EXPECT_EQ(m.misc, 0);
  EXPECT_STREQ(m.datablock, "");
  EXPECT_STREQ(m.id, "12345");
  EXPECT_EQ(m.version, 122);
}

// The net trace channel (ZORVIK_DEBUG=net) tells each block's numbers and its text's
// length, never the text; a channel that is off writes nothing.
namespace {
// The sink is a plain function that cannot capture a local variable, so the lines are gathered
// here. The list outlives each case and has to be cleared before the next.
std::vector<std::string> traced;
void keepTrace(const char *line) { traced.push_back(line); }
}  // namespace

TEST_F(BlockTest, TheNetTraceChannelTellsTheBlocksSentAndReceived) {
  struct Case {
    const char *setting;
    bool on;
  } cases[] = {{nullptr, false}, {"msg,wm", false}, {"wm,net", true}, {"all", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    if (c.setting) {
      setenv("ZORVIK_DEBUG", c.setting, 1);
    } else {
      unsetenv("ZORVIK_DEBUG");
    }
    // The setting is read when this is called, so it must follow the change of the environment.
    DosTraceConfigure();
    DosSetTraceSink(keepTrace);
    traced.clear();
    FaultServer srv([](int fd, FaultServer &s) {
      Zorvikblock in;
      if (s.readblock(fd, &in)) s.sendall(fd, blockbytes(ST_BUSY, 7, 9, "secret words"));
    });
    int ns = connectTo(srv.port());
    ASSERT_GE(ns, 0);
    Zorvikblock m;
    memset(&m, 0, sizeof m);
    m.request = REQ_QUOTE;
    m.category = 3;
    strcpy(m.datablock, "my own text");
    EXPECT_EQ(msend(ns, &m), 0);
    EXPECT_EQ(mrecv(ns, &m), 0);
    soclose(ns);
    // Finishing the server first lets the whole exchange end before the gathered lines are
    // examined.
    srv.finish();
    std::vector<std::string> blocks;
    // Keeps the block lines and cuts off their beginning. The search starts at 5 to pass over
    // "net: ", so the text is kept from the next colon on and the changing socket number drops
    // out.
    for (const std::string &l : traced)
      if (l.find(" block ") != std::string::npos) blocks.push_back(l.substr(l.find(": ", 5)));
    if (c.on) {
      // The lengths are those of "my own text", 11, and "secret words", 12. One line per direction
      // is expected, in the order sent and received.
      EXPECT_EQ(blocks, (std::vector<std::string>{
                            ": sending block request " + std::to_string(REQ_QUOTE) + " category 3 misc 0, text of 11 bytes",
                            ": received block request 3 category 7 misc 9, text of 12 bytes"}));
      EXPECT_EQ(traced.front().rfind("net: socket ", 0), 0u) << traced.front();
    } else {
      EXPECT_TRUE(traced.empty()) << traced.front();
    }
    for (const std::string &l : traced) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
  }
  // Puts the trace back to unset and removes the sink, so later tests in this process neither
  // trace nor add to the list.
  unsetenv("ZORVIK_DEBUG");
  DosTraceConfigure();
  DosSetTraceSink(nullptr);
}
