// Bulk transfers: header, chunks, progress, limits, stop and quit, refused headers.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "net/bulk.h"
#include "net/netcause.h"
#include "settings/clientglobals.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "platform/dos/dos.h"
#include "settings/routines.h"
#include "tests/support/faultserver.h"
#include "tests/net/nettest.h"

// Checks the bulk receive and send calls over real sockets against small in-process servers. For
// receives, a server plays a scripted header and data, usually followed by a marker block, and
// reading that marker afterwards shows whether the call consumed exactly its own bytes. For sends,
// a recording server keeps the raw stream, which is split into header and data once the client has
// closed. Progress callbacks, yields and log lines collect in shared test doubles, so loops that
// compare them per case reset them first. Stop and quit are injected from the yield hook, in the
// middle of a transfer.
class BulkTest : public NetTest {
 protected:
  // The i / 251 term keeps equal-sized chunks from looking alike. With i * 7 alone the bytes would
  // repeat every 256, so every 8192-byte chunk would be the same. Here byte 0 is 0 and byte 8192
  // is 32 (8192 * 7 is a multiple of 256, and 8192 / 251 is 32), so a lost, doubled or swapped
  // chunk shows up.
  std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 7 + i / 251);
    return s;
  }
  // A server that sends bytes, then a marker block, then stays until the client closes.
  std::string marker = blockbytes(ST_EXISTS, 4242, 0, "MARKER");
  // The caller owns the server. The handler has its own copy of bytes but reads marker through
  // this, so the server must be gone before the fixture is. Because the connection is held open, a
  // receiver that asks for too much meets silence, not an end of stream.
  FaultServer *sending(const std::string &bytes) {
    return new FaultServer([this, bytes](int fd, FaultServer &s) {
      s.sendall(fd, bytes + marker);
      s.hold(fd);
    });
  }
  // The stream is still in step when the marker block is the next thing read.
  void expectMarkerNext(int ns) {
    // One byte too many or too few taken by the transfer shifts the whole block, and these fields
    // no longer match. A failed ASSERT leaves just this helper, so the caller still goes on to
    // close its socket.
    Zorvikblock m;
    memset(&m, 0, sizeof m);
    ASSERT_EQ(mrecv(ns, &m), 0);
    EXPECT_EQ(m.request, ST_EXISTS);
    EXPECT_EQ(m.category, 4242);
    EXPECT_STREQ(m.datablock, "MARKER");
  }
  // The same file under two names: this DOS path goes to the code under test, while hostFile() is
  // where the test looks for it on the host.
  std::string file = "C:\\Zorvik\\import.bin";
  std::string hostFile() { return driveC + "/Zorvik/import.bin"; }
};

TEST_F(BulkTest, ReceiveIntoFileAndMemory) {
  struct Case {
    const char *name;
    size_t total;
    int packet;
    // One pair per chunk, bytes so far and total. 20000 bytes in chunks of 8192 give 8192, 16384
    // and, after a last chunk of 3616, 20000. An empty transfer makes no callback.
    std::vector<std::pair<long, long>> progress;
  } cases[] = {
      {"empty", 0, 8192, {}},
      {"one byte", 1, 8192, {{1, 1}}},
      {"three chunks", 20000, 8192, {{8192, 20000}, {16384, 20000}, {20000, 20000}}},
      {"packet larger than total", 100, 65536, {{100, 100}}},
      {"small packets", 10, 3, {{3, 10}, {6, 10}, {9, 10}, {10, 10}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = pattern(c.total);
    {
      // Progress is compared as a whole list, so what the previous receive recorded has to go
      // first.
      resetDoubles();
      std::unique_ptr<FaultServer> srv(sending(bulkbytes(data, c.packet)));
      int ns = connectTo(srv->port());
      ASSERT_GE(ns, 0);
      EXPECT_EQ(blockrecvfile(ns, file.c_str(), dispcallback), 0);
      EXPECT_EQ(shellstandin::progress, c.progress);
      expectMarkerNext(ns);
      soclose(ns);
      ASSERT_TRUE(fileExists(hostFile()));
      EXPECT_EQ(readFile(hostFile()), data);
    }
    {
      resetDoubles();
      std::unique_ptr<FaultServer> srv(sending(bulkbytes(data, c.packet)));
      int ns = connectTo(srv->port());
      ASSERT_GE(ns, 0);
      // Starts at a value no good transfer gives, so the empty case proves that size was really
      // set to 0.
      long size = -5;
      char *got = blockrecvdata(ns, &size, dispcallback);
      // Holds for the empty case too: null means failure, so zero bytes still come back as a
      // buffer, which the caller releases with freemem.
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(size, (long)c.total);
      EXPECT_EQ(std::string(got, c.total), data);
      // Ten zero bytes must follow the data inside the buffer, so received text is already
      // terminated.
      EXPECT_EQ(std::string(got + c.total, 10), std::string(10, '\0'));
      EXPECT_EQ(shellstandin::progress, c.progress);
      freemem(got);
      expectMarkerNext(ns);
      soclose(ns);
    }
  }
  EXPECT_TRUE(diag().empty());
}

TEST_F(BulkTest, MemoryLimitIsNineHundredNinetyNineThousandNineHundredNinetyNine) {
  // The two totals sit on either side of the limit: 999999 is delivered and 1000000 is refused.
  for (size_t total : {(size_t)999999, (size_t)1000000}) {
    SCOPED_TRACE(total);
    resetDoubles();
    std::string data = pattern(total);
    std::unique_ptr<FaultServer> srv(sending(bulkbytes(data)));
    int ns = connectTo(srv->port());
    ASSERT_GE(ns, 0);
    long size = 0;
    char *got = blockrecvdata(ns, &size, dispcallback);
    if (total == 999999) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(size, 999999);
      EXPECT_EQ(std::string(got, total), data);
      freemem(got);
    } else {
      EXPECT_EQ(got, nullptr);
      // With a null result, size carries the reason and not a length. The refused data was still
      // read off the socket, which is why the marker check below holds for both totals.
      EXPECT_EQ(size, ST_NODATA);
      EXPECT_EQ(shellstandin::progress.back(), std::make_pair(1000000L, 1000000L));  // read in full
    }
    expectMarkerNext(ns);
    soclose(ns);
  }
}

TEST_F(BulkTest, StatusOtherThanOkEndsTheTransfer) {
  for (int status : {ST_BUSY, ST_NOTAVAILABLE, ST_EMPTYSOUND}) {
    SCOPED_TRACE(status);
    {
      // The block announces chunks of 8192 and 100 bytes in all, but no data follows. A receiver
      // that trusted those counts despite the status would swallow the marker as data.
      std::unique_ptr<FaultServer> srv(sending(blockbytes(status, 8192, 100)));
      int ns = connectTo(srv->port());
      ASSERT_GE(ns, 0);
      EXPECT_EQ(blockrecvfile(ns, file.c_str(), dispcallback), status);
      EXPECT_FALSE(fileExists(hostFile()));
      expectMarkerNext(ns);
      soclose(ns);
    }
    {
      std::unique_ptr<FaultServer> srv(sending(blockbytes(status, 8192, 100)));
      int ns = connectTo(srv->port());
      ASSERT_GE(ns, 0);
      long size = 0;
      EXPECT_EQ(blockrecvdata(ns, &size, dispcallback), nullptr);
      // The memory variant does not pass the server's status on: size is 1 for each of the three,
      // while the file variant returns the status itself.
      EXPECT_EQ(size, 1);
      expectMarkerNext(ns);
      soclose(ns);
    }
  }
  // Nothing resets the doubles inside the loop, so this covers all six receives.
  EXPECT_TRUE(shellstandin::progress.empty());
}

TEST_F(BulkTest, ImpossibleHeadersAreRefusedWithoutReadingOn) {
  struct Case {
    const char *name;
    // These go into the header's category and misc fields. The last case is one byte over the
    // limit, since 1 MiB is 1048576; that exact value is accepted further down for an empty
    // transfer.
    int packet, total;
  } cases[] = {
      {"packet 0 with data", 0, 5},
      {"negative packet with data", -8192, 5},
      {"negative total", 8192, -1},
      {"packet over 1 MiB", 1048577, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int memory = 0; memory < 2; memory++) {
      // The marker directly follows the header, so the check after the call fails if even one byte
      // was read on the strength of the bad counts.
      std::unique_ptr<FaultServer> srv(sending(blockbytes(ST_OK, c.packet, c.total)));
      int ns = connectTo(srv->port());
      ASSERT_GE(ns, 0);
      if (memory) {
        long size = 0;
        EXPECT_EQ(blockrecvdata(ns, &size, dispcallback), nullptr);
        EXPECT_EQ(size, ST_RECVERROR);
      } else {
        EXPECT_EQ(blockrecvfile(ns, file.c_str(), dispcallback), ST_RECVERROR);
        EXPECT_FALSE(fileExists(hostFile()));
      }
      expectMarkerNext(ns);
      soclose(ns);
    }
  }
  EXPECT_TRUE(shellstandin::progress.empty());
  // An empty transfer may announce any packet size up to the limit, a negative one too
  // (which once placed the file's buffer before its memory).
  for (int packet : {0, -1, -8192, -1000000, 1048576}) {
    SCOPED_TRACE(packet);
    for (int memory = 0; memory < 2; memory++) {
      std::unique_ptr<FaultServer> srv(sending(blockbytes(ST_OK, packet, 0)));
      int ns = connectTo(srv->port());
      ASSERT_GE(ns, 0);
      if (memory) {
        // Starts at -1 so that the 0 expected below must come from the call.
        long size = -1;
        char *data = blockrecvdata(ns, &size, dispcallback);
        EXPECT_NE(data, nullptr);
        EXPECT_EQ(size, 0);
        if (data) freemem(data);
      } else {
        EXPECT_EQ(blockrecvfile(ns, file.c_str(), dispcallback), 0);
        EXPECT_TRUE(fileExists(hostFile()));
        // Without this, the file left by one packet size would satisfy the existence check of the
        // next.
        std::remove(hostFile().c_str());
      }
      expectMarkerNext(ns);
      soclose(ns);
    }
  }
}

TEST_F(BulkTest, FileThatCannotBeCreatedIsStillReadToTheEnd) {
  std::unique_ptr<FaultServer> srv(sending(bulkbytes(pattern(20000))));
  int ns = connectTo(srv->port());
  ASSERT_GE(ns, 0);
  EXPECT_EQ(blockrecvfile(ns, "C:\\nowhere\\import.bin", dispcallback), ST_FILEERROR);
  // Three callbacks show that the chunks were still read and counted although there was nowhere to
  // store them. That keeps the connection usable for the marker.
  EXPECT_EQ(shellstandin::progress.size(), 3u);
  expectMarkerNext(ns);
  soclose(ns);
  EXPECT_EQ(diag(), std::vector<std::string>{"Error creating/opening file: C:\\nowhere\\import.bin, errno = 2"});
}

// Server: header for 30000 bytes, two chunks, then silence.
TEST_F(BulkTest, StopDuringReceiveEndsAfterTheCurrentChunk) {
  for (int memory = 0; memory < 2; memory++) {
    SCOPED_TRACE(memory ? "memory" : "file");
    resetDoubles();
    std::string data = pattern(30000);
    // The 16384 bytes are exactly two chunks of the announced 30000. A receiver that ignored the
    // stop would wait for a third chunk that never comes.
    std::unique_ptr<FaultServer> srv(sending(blockbytes(ST_OK, 8192, 30000) + data.substr(0, 16384)));
    int ns = connectTo(srv->port());
    ASSERT_GE(ns, 0);
    // The first callback has been made by the time this sets the flag, so the stop lands while the
    // second chunk is being received. That chunk is completed and, for a file, written, but the
    // stop is noticed before its callback, so progress ends at 8192.
    shellstandin::onyield = [] {
      if (shellstandin::progress.size() == 1) stoptransfer = 1;
    };
    if (memory) {
      long size = 0;
      EXPECT_EQ(blockrecvdata(ns, &size, dispcallback), nullptr);
      EXPECT_EQ(size, ST_CANCELLED);
    } else {
      EXPECT_EQ(blockrecvfile(ns, file.c_str(), dispcallback), ST_CANCELLED);
      // the partial file stays; the stopped chunk is written too
      EXPECT_EQ(readFile(hostFile()).size(), 16384u);
      EXPECT_EQ(readFile(hostFile()).substr(0, 8192), data.substr(0, 8192));
    }
    EXPECT_EQ(shellstandin::progress, (std::vector<std::pair<long, long>>{{8192, 30000}}));
    soclose(ns);
  }
  EXPECT_TRUE(diag().empty());
}

// With every byte already waiting, the yields of a receive are: the header's
// receive (1), the first chunk's receive (2), after the first chunk (3), the second
// chunk's receive (4), ...
TEST_F(BulkTest, QuitDuringReceive) {
  struct Case {
    const char *name;
    // Yield 3 falls after the first chunk but before its callback, so the quit is seen between
    // chunks with no progress reported. Yield 4 is inside the second chunk's receive, so the same
    // quit surfaces as a receive error after one callback.
    long atyield;
    int memory;
    long want;
    size_t callbacks;
    const char *line;
  } cases[] = {
      {"file, between chunks", 3, 0, ST_UNABLE, 0, "Quit request during blockrecv"},
      {"memory, between chunks", 3, 1, ST_UNABLE, 0, "Quit request during blockrecv"},
      {"file, in a chunk", 4, 0, ST_RECVERROR, 1, "TCPIP error on recieve during blockrecv: "},
      {"memory, in a chunk", 4, 1, ST_RECVERROR, 1, "Error on recieve during blockrecv: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    resetDoubles();
    std::unique_ptr<FaultServer> srv(sending(bulkbytes(pattern(30000))));
    int ns = connectTo(srv->port());
    ASSERT_GE(ns, 0);
    int pending = 0;
    // Waits, for about five seconds at most, until the 90-byte header and 30000 data bytes have
    // arrived. If the receive had to wait for data, extra yields would shift the numbers the cases
    // rely on.
    for (int i = 0; i < 5000 && pending < 30090; i++) {
      usleep(1000);
      ioctl(ns, FIONREAD, &pending);
    }
    long at = c.atyield;
    shellstandin::onyield = [at] {
      if (shellstandin::yields == at) quitnow = 1;
    };
    if (c.memory) {
      long size = 0;
      EXPECT_EQ(blockrecvdata(ns, &size, dispcallback), nullptr);
      // The want column holds the file variant's return value. In memory the outcome arrives
      // through size, as 1 for a quit between chunks and 7 for one inside a chunk.
      EXPECT_EQ(size, c.want == ST_UNABLE ? 1 : 7);
    } else {
      EXPECT_EQ(blockrecvfile(ns, file.c_str(), dispcallback), c.want);
    }
    EXPECT_EQ(shellstandin::progress.size(), c.callbacks);
    // A prefix test: rfind from position 0 gives 0 just when the line starts with this text. The
    // rest of the line is left open.
    EXPECT_EQ(diag().back().rfind(c.line, 0), 0u) << diag().back();
    soclose(ns);
  }
}

TEST_F(BulkTest, ServerGoingSilentMidTransferIsAReceiveError) {
  std::unique_ptr<FaultServer> srv(sending(blockbytes(ST_OK, 8192, 20000) + pattern(5000)));
  int ns = connectTo(srv->port());
  ASSERT_GE(ns, 0);
  int pending = 0;
  // Header, 5000 data bytes and the 90-byte marker make 5180. The marker counts as data here, and
  // the first chunk of 8192 is still 3102 bytes short. All of it must be in before the fake clock
  // starts, or the time-out could strike earlier.
  for (int i = 0; i < 5000 && pending < 5090 + 90; i++) {
    usleep(1000);
    ioctl(ns, FIONREAD, &pending);
  }
  // Each yield now moves the clock on by 250 ms, so the time-out is reached without a real wait.
  startFakeClock(250);
  EXPECT_EQ(blockrecvfile(ns, file.c_str(), dispcallback), ST_RECVERROR);
  soclose(ns);
  // The order matters: the socket layer reports the time-out first, then the transfer adds its own
  // line.
  auto d = diag();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], "Connection timeout.");
  EXPECT_EQ(d[1].rfind("TCPIP error on recieve during blockrecv: ", 0), 0u) << d[1];
}

// A server that ends the connection part way through a transfer, either way: the plain
// line says how far it came.
TEST_F(BulkTest, AConnectionEndedPartWaySaysHowFarTheTransferCame) {
  const std::string cutoff = " closed the connection after ";
  // Receiving: the server sends 10,000 of the 20,000 bytes it announced, then closes.
  for (bool intoFile : {true, false}) {
    SCOPED_TRACE(intoFile ? "into a file" : "into memory");
    resetDoubles();
    // There is no hold here, so the connection ends as soon as the handler returns. The 10000
    // bytes are one full chunk and 1808 bytes of the next, so the line must count bytes received
    // and not finished chunks.
    FaultServer srv(
        [this](int fd, FaultServer &s) { s.sendall(fd, blockbytes(ST_OK, 8192, 20000) + pattern(10000)); });
    int ns = connectTo(srv.port());
    ASSERT_GE(ns, 0);
    if (intoFile) {
      EXPECT_EQ(blockrecvfile(ns, file.c_str(), dispcallback), ST_RECVERROR);
    } else {
      long size = 0;
      EXPECT_EQ(blockrecvdata(ns, &size, dispcallback), nullptr);
      EXPECT_EQ(size, ST_RECVERROR);
    }
    soclose(ns);
    // Called after the socket is closed, so the recorded cause and byte counts have to outlive the
    // connection.
    explainnetfailure();
    ASSERT_EQ(actlogLines.size(), 1u);
    EXPECT_EQ(actlogLines[0],
              "127.0.0.1 port " + std::string(PORT) + cutoff + "10000 of 20000 bytes: try again later.");
  }
  // Sending: the server reads the header and a little, then closes with the rest unread.
  const long size = 8 * 1024 * 1024;
  writeFile(hostFile(), pattern(size));
  std::string data = pattern(size);
  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "from a file" : "from memory");
    resetDoubles();
    FaultServer srv([](int fd, FaultServer &s) {
      char head[90 + 1000];
      s.readn(fd, head, sizeof head);
    });
    int ns = connectTo(srv.port());
    ASSERT_GE(ns, 0);
    // The two variants report the same broken connection differently: -7 from a file, ST_RECVERROR
    // from memory.
    if (fromFile)
      EXPECT_EQ(blocksendfile(ns, file.c_str(), dispcallback), -7);
    else
      EXPECT_EQ(blocksenddata(ns, data.data(), size, dispcallback), ST_RECVERROR);
    soclose(ns);
    explainnetfailure();
    ASSERT_EQ(actlogLines.size(), 1u);
    const std::string &line = actlogLines[0];
    std::string head = "127.0.0.1 port " + std::string(PORT) + cutoff;
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    // stol stops at the blank before "of". How much the socket buffers took varies from run to
    // run, so the count is only bounded: at least the 1000 data bytes the server read, and less
    // than the whole.
    long done = std::stol(line.substr(head.size()));
    EXPECT_GE(done, 1000);
    EXPECT_LT(done, size);
    EXPECT_EQ(line.substr(line.find(" of ")), " of " + std::to_string(size) + " bytes: try again later.") << line;
  }
}

// What a sender puts on the wire, read back by a server that takes everything.
struct Sink {
  // Reads until the client closes, so a test must call soclose and then finish() before it looks
  // at the header or data.
  FaultServer srv{[](int fd, FaultServer &s) { s.readall(fd); }};
  Zorvikblock header() {
    Zorvikblock m;
    // If fewer than 90 bytes came, the fields stay all ones and the comparisons fail, where zeros
    // might pass for real values.
    memset(&m, 0xff, sizeof m);
    std::string got = srv.received();
    if (got.size() >= 90) zdecode((const unsigned char *)got.data(), &m);
    return m;
  }
  std::string data() {
    std::string got = srv.received();
    return got.size() > 90 ? got.substr(90) : "";
  }
};

TEST_F(BulkTest, FileSendCutsEightKiloBytePieces) {
  // The sizes straddle the piece boundary. The header announces 8192 as the piece size each time,
  // even when one byte is all there is.
  for (size_t size : {(size_t)1, (size_t)8192, (size_t)8193, (size_t)20000}) {
    SCOPED_TRACE(size);
    resetDoubles();
    std::string data = pattern(size);
    writeFile(hostFile(), data);
    Sink sink;
    int ns = connectTo(sink.srv.port());
    ASSERT_GE(ns, 0);
    EXPECT_EQ(blocksendfile(ns, file.c_str(), dispcallback), 0);
    soclose(ns);
    sink.srv.finish();
    Zorvikblock h = sink.header();
    EXPECT_EQ(h.request, ST_OK);
    EXPECT_EQ(h.category, 8192);
    EXPECT_EQ(h.misc, (int)size);
    EXPECT_STREQ(h.id, "12345");
    EXPECT_EQ(sink.data(), data);
    std::vector<std::pair<long, long>> want;
    // Full pieces that are not the last one. For 8193 this adds 8192 and the line below adds 8193;
    // for 8192 the loop adds nothing, so the total is not listed twice.
    for (size_t done = 8192; done < size; done += 8192) want.emplace_back((long)done, (long)size);
    want.emplace_back((long)size, (long)size);
    EXPECT_EQ(shellstandin::progress, want);
  }
}

TEST_F(BulkTest, MemorySendMatchesTheCommentUpload) {
  const char text[] = "Comment from id: 123456\r\nhi";
  Sink sink;
  int ns = connectTo(sink.srv.port());
  ASSERT_GE(ns, 0);
  // 27 is the length of the text without its terminating zero, which must not go onto the wire.
  EXPECT_EQ(blocksenddata(ns, text, 27, dispcallback), 0);
  soclose(ns);
  sink.srv.finish();
  EXPECT_EQ(sink.header().misc, 27);
  EXPECT_EQ(sink.header().category, 8192);
  EXPECT_EQ(sink.data(), std::string(text, 27));
  EXPECT_EQ(shellstandin::progress, (std::vector<std::pair<long, long>>{{27, 27}}));
}

TEST_F(BulkTest, NothingToSendPutsOnlyAStatusBlockOnTheWire) {
  struct Case {
    const char *name;
    const char *content;  // null: no file at all
    // blocksendfile returns the positive errno value to its caller, while the other side is told
    // through a status block.
    long want;
    int status;
    const char *line;
  } cases[] = {
      {"empty file", "", ENODATA, ST_FILEERROR,
       "Error getting filesize to send file: C:\\Zorvik\\import.bin, errno = 61"},
      {"missing file", nullptr, ENOENT, ST_FILEERROR,
       "Error opening to send file: C:\\Zorvik\\import.bin, errno = 2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) writeFile(hostFile(), c.content);
    Sink sink;
    int ns = connectTo(sink.srv.port());
    ASSERT_GE(ns, 0);
    EXPECT_EQ(blocksendfile(ns, file.c_str(), dispcallback), c.want);
    soclose(ns);
    sink.srv.finish();
    EXPECT_EQ(sink.srv.received().size(), 90u);
    EXPECT_EQ(sink.header().request, c.status);
    EXPECT_EQ(diag().back(), c.line);
    // Removes the empty file, so that the next case really finds none.
    crt_remove(file.c_str());
  }
  Sink sink;
  int ns = connectTo(sink.srv.port());
  ASSERT_GE(ns, 0);
  EXPECT_EQ(blocksenddata(ns, "", 0, dispcallback), ST_NOTAVAILABLE);
  soclose(ns);
  sink.srv.finish();
  EXPECT_EQ(sink.srv.received().size(), 90u);
  EXPECT_EQ(sink.header().request, ST_NOTAVAILABLE);
  EXPECT_EQ(diag().back(), "Can't sent zero length data block.");
  EXPECT_TRUE(shellstandin::progress.empty());
}

TEST_F(BulkTest, StopOrQuitDuringASend) {
  std::string data = pattern(20000);
  writeFile(hostFile(), data);
  struct Case {
    long *flag;
    int memory;
    // A stopped file send returns the negated status and a quit one -7, which keeps them apart
    // from the positive errno values it returns for file errors. A memory send returns the status
    // itself.
    long want;
  } cases[] = {
      {&stoptransfer, 0, -ST_CANCELLED},
      {&stoptransfer, 1, ST_CANCELLED},
      {&quitnow, 0, -7},
      {&quitnow, 1, ST_UNABLE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.flag == &quitnow ? "quit" : "stop") + (c.memory ? " memory" : " file"));
    resetDoubles();
    Sink sink;
    int ns = connectTo(sink.srv.port());
    ASSERT_GE(ns, 0);
    long *flag = c.flag;
    shellstandin::onyield = [flag] {
      if (shellstandin::progress.size() == 1) *flag = 1;  // while the second chunk goes out
    };
    long r = c.memory ? blocksenddata(ns, data.data(), (long)data.size(), dispcallback)
                      : blocksendfile(ns, file.c_str(), dispcallback);
    EXPECT_EQ(r, c.want);
    EXPECT_EQ(shellstandin::progress, (std::vector<std::pair<long, long>>{{8192, 20000}}));
    soclose(ns);
    sink.srv.finish();
    // The flag is raised during the second chunk, which is still sent in full: 2 * 8192 = 16384
    // bytes, though its callback is never made.
    EXPECT_EQ(sink.data(), data.substr(0, 16384));  // two chunks went, the third never
  }
}

// A disk that is full: the data is still read to the end, and the receive is never
// reported as a success.
TEST_F(BulkTest, FileThatCannotBeWrittenIsAFileError) {
  // Ten bytes may sit in a write buffer until the file is flushed or closed, so the error can come
  // later than with 20000. Both must end as a file error.
  for (size_t total : {(size_t)10, (size_t)20000}) {
    SCOPED_TRACE(total);
    std::unique_ptr<FaultServer> srv(sending(bulkbytes(pattern(total))));
    int ns = connectTo(srv->port());
    ASSERT_GE(ns, 0);
    // On Linux every write to /dev/full fails with errno 28, no space left, although opening it
    // works.
    EXPECT_EQ(blockrecvfile(ns, "Z:\\dev\\full", dispcallback), ST_FILEERROR);
    expectMarkerNext(ns);
    soclose(ns);
    EXPECT_EQ(diag().back(), "Error writing file: Z:\\dev\\full, errno = 28");
  }
}

TEST_F(BulkTest, FileTooLargeForTheHeaderIsNotSent) {
  writeFile(hostFile(), "");
  // 3 GiB is 3221225472, above the 2147483647 that a signed 32-bit length can hold.
  ASSERT_EQ(truncate(hostFile().c_str(), 3LL << 30), 0);  // sparse: takes no room
  Sink sink;
  int ns = connectTo(sink.srv.port());
  ASSERT_GE(ns, 0);
  // The size is refused before any data goes out, so the other side gets one 90-byte status block
  // and no length it could misread.
  EXPECT_EQ(blocksendfile(ns, file.c_str(), dispcallback), EFBIG);
  soclose(ns);
  sink.srv.finish();
  EXPECT_EQ(sink.srv.received().size(), 90u);
  EXPECT_EQ(sink.header().request, ST_FILEERROR);
  EXPECT_TRUE(shellstandin::progress.empty());
}
