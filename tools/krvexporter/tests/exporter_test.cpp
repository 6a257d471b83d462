// The exporter against the real store and, for the live figures, the real KrvInput on a
// private bus: what a scrape shows, and that it changes nothing on the cabinet.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/error_record.h"
#include "common/settings.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "link/wire.h"
#include "platform/process.h"
#include "tools/krvexporter/exporter.h"
#include "tools/krvexporter/http_endpoint.h"
#include "tools/krvexporter/link_watch.h"
#include "tools/krvexporter/metrics_page.h"

namespace krv::exporter {
namespace {

// The audit key as the tests write it. It has to be the same key that readStoredFigures reads, or
// the seeded figures would come out as 0 on the page.
constexpr const char* kLog = "Software\\Korvane\\Log";

// Matches a whole line by requiring a line end on both sides, so an expected value of 1 does not
// pass on a line that ends in 12. A line at the very start of the page would not be found.
bool has(const std::string& page, const std::string& line) { return page.find("\n" + line + "\n") != std::string::npos; }

// Every key and value of the store below `key`, as text, to compare before and after.
void dumpTree(const std::string& key, std::string& out) {
  // Appends this key's values before it descends, so a dump is one depth-first text. The type is
  // part of each line, so a number rewritten as text shows up as a change even where the digits
  // agree.
  std::vector<SettingValue> values;
  enumValues(key.c_str(), values);
  for (const SettingValue& v : values)
    out += key + "|" + v.name + "|" + std::to_string(v.type) + "|" + std::to_string(v.dword) + "|" + v.text + "\n";
  std::vector<std::string> subkeys;
  enumSubkeys(key.c_str(), subkeys);
  for (const std::string& s : subkeys) dumpTree(key + "\\" + s, out);
}

// Fills both forms that KeyValues reads: counters as DWORDs and averages as text written with
// "%f". AuditAverageSelect is left out, and totalCoins (12 + 3) is written although
// readStoredFigures takes the coins per mechanism and never reads the total.
void seedAudits() {
  writeDword(kLog, "numCoin1", 12);
  writeDword(kLog, "numCoin2", 3);
  writeDword(kLog, "totalCoins", 15);
  writeDword(kLog, "serviceCoins", 2);
  writeDword(kLog, "Resets", 4);
  const std::string jet = std::string(kLog) + "\\jet";
  writeDword(jet.c_str(), "Games", 5);
  writeDword(jet.c_str(), "Continues", 2);
  writeDword(jet.c_str(), "Coins", 14);
  writeDword(jet.c_str(), "Resets", 1);
  // writeSetting takes the address of the value, so each figure needs a float variable that "%f"
  // can read through. The sample counts are stored as text too, and KeyValues::average rounds them
  // back to whole numbers.
  float samples = 4, game = 150.5f, first = 90, continues = 1.5f, cs = 2;
  writeSetting(jet.c_str(), "AuditSamples", "%f", &samples);
  writeSetting(jet.c_str(), "AuditAverageGame", "%f", &game);
  writeSetting(jet.c_str(), "AuditAverageFirstCredit", "%f", &first);
  writeSetting(jet.c_str(), "AuditContinueSamples", "%f", &cs);
  writeSetting(jet.c_str(), "AuditAverageContinues", "%f", &continues);
}

TEST(ExporterPage, AuditsOfTheStoreAreCountersPerMechanismAndPerGame) {
  testkit::TestWorld world;
  seedAudits();
  writeDword(kRootKey, "CabinetID", 7);
  Exporter e(7, "left", false);
  const std::string page = e.page();
  EXPECT_TRUE(has(page, "# TYPE korvane_coins_total counter")) << page;
  EXPECT_TRUE(has(page, "korvane_coins_total{cabinet=\"7\",cabinet_name=\"left\",mechanism=\"1\"} 12")) << page;
  EXPECT_TRUE(has(page, "korvane_coins_total{cabinet=\"7\",cabinet_name=\"left\",mechanism=\"2\"} 3")) << page;
  // Nothing was written for mechanism 4: an absent counter reads as 0 and still gets its series.
  EXPECT_TRUE(has(page, "korvane_coins_total{cabinet=\"7\",cabinet_name=\"left\",mechanism=\"4\"} 0")) << page;
  EXPECT_TRUE(has(page, "korvane_service_credits_total{cabinet=\"7\",cabinet_name=\"left\"} 2")) << page;
  EXPECT_TRUE(has(page, "korvane_resets_total{cabinet=\"7\",cabinet_name=\"left\"} 4")) << page;
  EXPECT_TRUE(has(page, "korvane_game_plays_total{cabinet=\"7\",cabinet_name=\"left\",game=\"jet\"} 5")) << page;
  EXPECT_TRUE(has(page, "korvane_game_continues_total{cabinet=\"7\",cabinet_name=\"left\",game=\"jet\"} 2")) << page;
  EXPECT_TRUE(has(page, "korvane_game_coins_total{cabinet=\"7\",cabinet_name=\"left\",game=\"jet\"} 14")) << page;
  EXPECT_TRUE(has(page, "korvane_game_watchdog_resets_total{cabinet=\"7\",cabinet_name=\"left\",game=\"jet\"} 1")) << page;
  // Averages become a summary's count and sum: 4 plays of 150.5 s on average.
  EXPECT_TRUE(has(page, "korvane_game_play_seconds_count{cabinet=\"7\",cabinet_name=\"left\",game=\"jet\"} 4")) << page;
  // The store keeps averages, so the sum is average times samples: 150.5 * 4 = 602. The continues
  // have a sample count of their own, which gives 1.5 * 2 = 3 below.
  EXPECT_TRUE(has(page, "korvane_game_play_seconds_sum{cabinet=\"7\",cabinet_name=\"left\",game=\"jet\"} 602")) << page;
  EXPECT_TRUE(has(page, "korvane_game_continues_bought_sum{cabinet=\"7\",cabinet_name=\"left\",game=\"jet\"} 3")) << page;
  // No server runs: reported down, not started.
  EXPECT_TRUE(has(page, "korvane_input_server_up{cabinet=\"7\",cabinet_name=\"left\"} 0")) << page;
  // Looks for the bare name, so even a HELP or TYPE line of the family would fail the test:
  // without a server the credits are left out, not shown as 0. The name
  // korvane_service_credits_total does not contain this text.
  EXPECT_EQ(page.find("korvane_credits"), std::string::npos) << page;
}

TEST(ExporterPage, ErrorRecordIsReportedAndReadingItChangesNothingInTheStore) {
  testkit::TestWorld world;
  seedAudits();
  // The error is set before the first dump, so its own write is in both dumps and only the scrapes
  // could make them differ. The flag and the code go out as one number: 16777216 + 35 = 16777251,
  // as expected below.
  setError(kErrorFlagError | 35, "Game not set up.");
  std::string before;
  dumpTree(kRootKey, before);
  Exporter e(1, "", false);
  std::string page;
  // Several scrapes, so that a change made only by a repeated read would show as well.
  for (int i = 0; i < 3; ++i) page = e.page();
  std::string after;
  dumpTree(kRootKey, after);
  EXPECT_EQ(before, after);
  EXPECT_EQ(getError(nullptr), kErrorFlagError | 35);
  EXPECT_TRUE(has(page, "korvane_error_pending{cabinet=\"1\",cabinet_name=\"\"} 1")) << page;
  EXPECT_TRUE(has(page, "korvane_error_code{cabinet=\"1\",cabinet_name=\"\"} 16777251")) << page;
}

// Each byte that is not part of a valid sequence becomes its own '?', so the length in bytes stays
// the same. The cut case is a three-byte sequence without its last byte and gives two; the
// overlong case is '/' spread over two bytes; the surrogate case encodes U+D800 and gives three.
// Valid two-byte and four-byte sequences pass unchanged.
TEST(ExporterPage, LabelValuesAreMadeValidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", "bad?"},
      {"cut\xe2\x82", "cut??"},
      {"overlong\xc0\xaf", "overlong??"},
      {"surrogate\xed\xa0\x80", "surrogate???"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(labelText(c.in), c.out) << c.in;
  // Quotes, backslashes and line ends are escaped by the text format.
  CabinetFigures f;
  // One quote, one backslash and one real line end. In the page each becomes two characters, so
  // the label stays on a single line.
  f.name = "a\"b\\c\nd";
  const std::string page = renderMetrics(f, "1");
  EXPECT_NE(page.find("cabinet_name=\"a\\\"b\\\\c\\nd\""), std::string::npos) << page;
}

// The path is judged before the method: BREW on an unknown path is a 404, while POST on a known
// one is a 405 that names the allowed methods. Paths must match exactly, so "/metrics/" and the
// empty path are not found.
TEST(ExporterRequests, EachMethodAndPathGetsItsStatus) {
  struct Case {
    const char* method;
    const char* url;
    unsigned status;
  } cases[] = {
      {"GET", "/metrics", 200}, {"HEAD", "/metrics", 200}, {"GET", "/", 200},          {"POST", "/metrics", 405},
      {"PUT", "/", 405},        {"DELETE", "/metrics", 405}, {"GET", "/metrics/", 404}, {"GET", "/../etc/passwd", 404},
      {"GET", "", 404},         {"BREW", "/pot", 404},
  };
  // Counts how often the page source is called, since making a page means reading the store and
  // the servers. HEAD /metrics counts as well, but "/" and the refused requests must not.
  int pages = 0;
  PageSource page = [&pages] {
    ++pages;
    return std::string("x 1\n");
  };
  for (const Case& c : cases) {
    HttpAnswer a = answerRequest(c.method, c.url, page);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.url;
    if (a.status == 405) {
      EXPECT_EQ(a.allow, "GET, HEAD");
    }
  }
  EXPECT_EQ(pages, 2);  // only the two scrapes of /metrics made the page
}

// One HTTP exchange with the endpoint on loopback: the raw reply.
std::string exchange(uint16_t port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An empty reply stands for a failed connection; it matches none of the expected status lines,
  // so the calling test fails there.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "";
  }
  // The endpoint may answer and close before it has taken the whole request, as with the
  // 20000-byte path. MSG_NOSIGNAL turns the resulting SIGPIPE, which would end the test program,
  // into an error return.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Closing only the sending side tells the endpoint that no more of the request will come, while
  // the reply can still be read.
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  // Reads until the endpoint closes the connection. The 5 s limit applies to each wait, not to the
  // whole reply, and on a timeout whatever has arrived is returned.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, size_t(n));
  }
  close(fd);
  return reply;
}

TEST(ExporterHttp, ServesTheFiguresAndAnswersBadRequestsWith4xx) {
  HttpEndpoint endpoint([] { return std::string("korvane_coins_total{mechanism=\"1\"} 3\n"); });
  std::string error;
  // Port 0 lets the system pick a free port, so parallel test runs do not collide; port() then has
  // to give the real one.
  ASSERT_TRUE(endpoint.start("127.0.0.1", 0, error)) << error;
  ASSERT_NE(endpoint.port(), 0);
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: c\r\n\r\n", "HTTP/1.1 200"},
      {"GET /nothing HTTP/1.1\r\nHost: c\r\n\r\n", "HTTP/1.1 404"},
      {"POST /metrics HTTP/1.1\r\nHost: c\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 405"},
      {"GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},                   // HTTP/1.1 without Host
      {"GET /metrics HTTP/1.1\r\nHost: c\r\nBad Header\r\n\r\n", "HTTP/1.1 400"},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: c\r\n\r\n", "HTTP/1.1 414"},
  };
  for (const Case& c : cases) {
    const std::string reply = exchange(endpoint.port(), c.request);
    // The first 12 characters are the protocol version and the three-digit status, as in "HTTP/1.1
    // 200".
    EXPECT_EQ(reply.substr(0, 12), c.status) << c.request.substr(0, 60) << "\n" << reply.substr(0, 200);
  }
  // HTTP/1.0 does not require a Host header, so this request succeeds where the same one as
  // HTTP/1.1 got a 400 above.
  const std::string ok = exchange(endpoint.port(), "GET /metrics HTTP/1.0\r\n\r\n");
  EXPECT_NE(ok.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos) << ok;
  EXPECT_NE(ok.find("korvane_coins_total{mechanism=\"1\"} 3"), std::string::npos) << ok;
  // Still serving after all that.
  EXPECT_EQ(exchange(endpoint.port(), "GET / HTTP/1.0\r\n\r\n").substr(0, 12), "HTTP/1.1 200");
}

// A host name is refused with a message rather than looked up.
TEST(ExporterHttp, AnAddressThatIsNotIpv4IsRefusedWithAReason) {
  HttpEndpoint endpoint([] { return std::string(); });
  std::string error;
  EXPECT_FALSE(endpoint.start("cabinet.local", 9877, error));
  EXPECT_NE(error.find("not an IPv4 address"), std::string::npos) << error;
}

// A link datagram header for a node and cabinet, with a status payload when given.
std::vector<uint8_t> datagram(link::NodeId node, uint8_t cabinet, link::MessageType type, uint32_t mask = 0, uint8_t state = 0) {
  // The bytes start as zero and only the fields set below are filled in. The mask ends at offset
  // 32, so a Status datagram must be at least 33 bytes long. The offsets have to follow the layout
  // in link/wire.h.
  std::vector<uint8_t> d(link::kHeaderSize + (type == link::MessageType::Status ? 10 : 0));
  // Writes the lowest byte first: a mask of 0b1010 becomes 0A 00 00 00. The 16-bit message type
  // below is split in the same order.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
  };
  put32(0, link::kLinkMagic);
  d[4] = uint8_t(link::kProtocolVersion);
  d[6] = uint8_t(uint16_t(type));
  d[7] = uint8_t(uint16_t(type) >> 8);
  std::memcpy(&d[12], node.data(), 6);
  d[18] = cabinet;
  if (type == link::MessageType::Status) {
    d[23] = state;
    put32(29, mask);
  }
  return d;
}

// Times are passed in rather than waited for, so the 5 s limit is tested without sleeping.
TEST(ExporterLink, CabinetsHeardLinkGroupAndIdConflictFollowTheDatagrams) {
  const link::NodeId own{1, 2, 3, 4, 5, 6}, other{9, 9, 9, 9, 9, 1}, twin{9, 9, 9, 9, 9, 2};
  LinkHearing hearing(own, 3);
  using C = LinkHearing::Clock;
  const C::time_point t0 = C::now();
  auto feed = [&](const std::vector<uint8_t>& d, C::time_point at) { hearing.heard(d.data(), d.size(), at); };
  // The mask 0b1010 has two bits set, hence two members. This datagram comes from the cabinet's
  // own node, so it sets the local figures but neither counts as a cabinet seen nor conflicts with
  // ID 3.
  feed(datagram(own, 3, link::MessageType::Status, 0b1010, 4), t0);
  feed(datagram(other, 1, link::MessageType::List), t0);
  // Too short to be a link datagram: it must be ignored, so cabinetsSeen stays at 1.
  const uint8_t junk[] = {1, 2, 3};
  hearing.heard(junk, sizeof junk, t0);
  LinkFigures f = hearing.figures(t0 + std::chrono::milliseconds(100));
  EXPECT_TRUE(f.localHeard);
  EXPECT_EQ(f.linkState, 4u);
  EXPECT_EQ(f.members, 2u);
  EXPECT_EQ(f.cabinetsSeen, 1u);
  EXPECT_FALSE(f.idConflict);
  // Another node with this cabinet's ID: a conflict, until it has been quiet for 5 s.
  feed(datagram(twin, 3, link::MessageType::List), t0 + std::chrono::seconds(1));
  f = hearing.figures(t0 + std::chrono::seconds(2));
  EXPECT_TRUE(f.idConflict);
  EXPECT_EQ(f.cabinetsSeen, 2u);
  // At 6.1 s the twin has been quiet for 5.1 s and the other two nodes for 6.1 s, so the conflict,
  // the cabinets seen and the local link all lapse together.
  f = hearing.figures(t0 + std::chrono::milliseconds(6100));
  EXPECT_FALSE(f.idConflict);
  EXPECT_EQ(f.cabinetsSeen, 0u);
  EXPECT_FALSE(f.localHeard);
}

// With the real input server: live figures appear, the server's last error survives the
// scrape, and a scrape never starts a server that is not running.
TEST(ExporterLive, ScrapeReadsTheInputServerWithoutTakingItsLastErrorOrStartingServers) {
  input::testing::BusWorld w;
  ASSERT_TRUE(w.busOk());
  writeDword(kRootKey, "CoinsPerPlay", 2);
  {
    // Scraped before any client exists, so both servers must be reported down. The input server
    // found up further on is therefore not the work of this scrape.
    Exporter idle(1, "", false);
    const std::string page = idle.page();
    EXPECT_TRUE(has(page, "korvane_input_server_up{cabinet=\"1\",cabinet_name=\"\"} 0")) << page;
    EXPECT_TRUE(has(page, "korvane_motion_server_up{cabinet=\"1\",cabinet_name=\"\"} 0")) << page;
  }
  input::InputClient game;
  game.SimulateCoin();
  game.DeductPlay();  // 1 coin, price 2: refused, last error 101 waits for the game
  // An emo of 0 is the pressed state, which the page reports as korvane_emergency_stop 1.
  w.setBoard([](input::InputState& s) { s.emo = 0; });
  Exporter e(1, "", false);
  std::string page;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The board change reaches the page with a delay, so the test scrapes until it shows, for at
  // most 10 s. The last page is kept for the checks below.
  do {
    page = e.page();
    if (has(page, "korvane_emergency_stop{cabinet=\"1\",cabinet_name=\"\"} 1")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_TRUE(has(page, "korvane_input_server_up{cabinet=\"1\",cabinet_name=\"\"} 1")) << page;
  // The refused play took nothing: the one simulated coin is still there as a credit.
  EXPECT_TRUE(has(page, "korvane_credits{cabinet=\"1\",cabinet_name=\"\"} 1")) << page;
  EXPECT_TRUE(has(page, "korvane_price_coins{cabinet=\"1\",cabinet_name=\"\"} 2")) << page;
  EXPECT_TRUE(has(page, "korvane_emergency_stop{cabinet=\"1\",cabinet_name=\"\"} 1")) << page;
  EXPECT_TRUE(has(page, "korvane_input_driver_loaded{cabinet=\"1\",cabinet_name=\"\"} 1")) << page;
  EXPECT_TRUE(has(page, "korvane_motion_server_up{cabinet=\"1\",cabinet_name=\"\"} 0")) << page;
  // Checked after all the scrapes: had one of them fetched the error in the game's place, 101
  // would be gone.
  EXPECT_EQ(game.GetLastError(), 101);
}

// The program: off unless enabled, a clear refusal of a bad --listen, and the page on --once.
TEST(ExporterProgram, StaysOffUnlessEnabledAndRefusesABadListenAddress) {
  testkit::TestWorld world;
  writeDword(kLog, "numCoin1", 9);
  struct Case {
    std::string args;
    int exitCode;
    const char* output;
  } cases[] = {
      {"", 0, "not enabled"},
      {"--listen nowhere", 2, "is not ADDRESS:PORT"},
      {"--listen 127.0.0.1:70000", 2, "is not ADDRESS:PORT"},
      {"--force --listen 203.0.113.9:9877", 1, "cannot listen on 203.0.113.9:9877"},
      {"--once --name x", 0, "korvane_coins_total{cabinet=\"1\",cabinet_name=\"x\",mechanism=\"1\"} 9"},
  };
  for (const Case& c : cases) {
    const std::string out = world.path("exporter.out");
    std::string error;
    // The shell sends both output streams to one file, so messages and the page are found the same
    // way; each case overwrites the file of the one before.
    auto child = platform::ChildProcess::start({"/bin/sh", "-c", std::string(KRVEXPORTER_PATH) + " " + c.args + " > " + out + " 2>&1"}, &error);
    ASSERT_TRUE(child) << error;
    // A program still running after 10 s counts as -1, which none of the cases expects.
    EXPECT_EQ(child->wait(10000).value_or(-1), c.exitCode) << c.args;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(c.output), std::string::npos) << c.args << "\n" << text.str();
  }
}

}  // namespace
}  // namespace krv::exporter
