/*
 * Turns one set of cabinet figures into Prometheus text. renderMetrics has metricFamilies fill a
 * Page with families and their series, takes them out and serializes them. Everything is built
 * afresh for each call, so counters are set to the stored totals rather than incremented, and
 * nothing is shared between scrapes. Figures whose source is down or unknown are left out instead
 * of being shown as zero. Label texts that come from the figures pass through labelText first.
 */
#include "tools/krvexporter/metrics_page.h"

#include <prometheus/text_serializer.h>

#include <deque>
#include <sstream>

namespace krv::exporter {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;

// Indexed by the input server's game state number, so the order must follow those numbers.
constexpr const char* kGameStates[] = {"undefined", "attract", "select", "game", "continue"};

// Collects the families of one page in the order they are to appear, and puts the cabinet's two
// labels in front of every series' own. A family is opened with family() and filled through add()
// or addSummary(); gauge() and counter() do both for a family with a single series.
class Page {
 public:
  explicit Page(const CabinetFigures& f) : base_{{"cabinet", std::to_string(f.cabinetId)}, {"cabinet_name", labelText(f.name)}} {}

  MetricFamily& family(const char* name, const char* help, MetricType type) {
    families_.push_back(MetricFamily{name, help, type, {}});
    return families_.back();
  }
  // Sets the field that matches the family's type, as the serializer reads only that one. Whatever
  // is not a Counter is written as a gauge, so a Summary family has to go through addSummary().
  void add(MetricFamily& fam, double value, const Labels& extra = {}) {
    ClientMetric m;
    m.label = base_;
    m.label.insert(m.label.end(), extra.begin(), extra.end());
    if (fam.type == MetricType::Counter) m.counter.value = value;
    else m.gauge.value = value;
    fam.metric.push_back(std::move(m));
  }
  // No quantiles are set, so a series comes out as a sum and a count, from which a query works out
  // the average: a sum of 600 over 4 samples is 150 per play.
  void addSummary(MetricFamily& fam, const AuditAverage& a, const Labels& extra) {
    ClientMetric m;
    m.label = base_;
    m.label.insert(m.label.end(), extra.begin(), extra.end());
    m.summary.sample_count = a.samples;
    m.summary.sample_sum = a.sum;
    fam.metric.push_back(std::move(m));
  }
  void gauge(const char* name, const char* help, double value) { add(family(name, help, MetricType::Gauge), value); }
  void counter(const char* name, const char* help, double value) { add(family(name, help, MetricType::Counter), value); }

  // Moves the families out, so the Page is of no use afterwards.
  std::vector<MetricFamily> take() { return {std::make_move_iterator(families_.begin()), std::make_move_iterator(families_.end())}; }

 private:
  Labels base_;
  std::deque<MetricFamily> families_;  // a deque: the references family() hands out stay valid
};

}  // namespace

// Copies valid UTF-8 unchanged and replaces each byte that does not fit with one '?', because the
// Prometheus text format requires UTF-8. Only the bad byte is skipped, so the text after it
// survives: "Caf", 0xE9, " 1" becomes "Caf? 1", as 0xE9 announces three bytes but a space follows.
// Quotes and backslashes pass through; the serializer escapes them.
std::string labelText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    // The lead byte's high bits give the sequence length. 0 marks a byte that cannot start one: a
    // stray continuation byte (0x80 to 0xBF) or 0xF8 and above.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The bounds check comes first, so a sequence cut off at the end of the text is refused before
    // the loop below reads past it.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len == 2) ok = c >= 0xC2;                                   // overlong
    // After 0xE0, a second byte below 0xA0 is an overlong form; after 0xED, one from 0xA0 up is a
    // surrogate (ED A0 80 would be U+D800).
    if (ok && len == 3) ok = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);
    // After 0xF0, a second byte below 0x90 is overlong; lead bytes above 0xF4, or 0xF4 followed by
    // 0x90 or more, would go beyond U+10FFFF.
    if (ok && len == 4) ok = c <= 0xF4 && !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] >= 0x90);
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

std::vector<MetricFamily> metricFamilies(const CabinetFigures& f, const std::string& exporterVersion) {
  Page p(f);
  const StoredFigures& s = f.stored;

  p.add(p.family("korvane_cabinet_info", "The cabinet's software version and the exporter's (always 1).", MetricType::Gauge), 1,
        {{"version", labelText(s.version)}, {"exporter_version", exporterVersion}});
  p.gauge("korvane_settings_store_up", "1 when the settings store could be read.", s.storeReadable);
  // A boot time of 0 leaves the series out; shown, it would read as 1970.
  if (s.bootupTime) p.gauge("korvane_boot_time_seconds", "Time of the first console run after the PC started (seconds since 1970).", s.bootupTime);

  // Audits of Software\Korvane\Log.
  MetricFamily& coins = p.family("korvane_coins_total", "Coins counted per coin mechanism.", MetricType::Counter);
  // Mechanisms are numbered from 1: coins[0] becomes mechanism="1".
  for (size_t i = 0; i < s.coins.size(); ++i) p.add(coins, s.coins[i], {{"mechanism", std::to_string(i + 1)}});
  p.counter("korvane_service_credits_total", "Service credits given with the SERVICE switch.", s.serviceCredits);
  p.counter("korvane_resets_total", "Cabinet resets (watchdog, daily reset, setup errors).", s.resets);
  p.counter("korvane_safe_mode_resets_total", "Starts in a fail-safe boot mode.", s.safeModeResets);

  // All eight families are opened before the loop, so one pass over the games can add to each of
  // them while the series of a family stay together, as the text format wants. This relies on the
  // references staying valid while further families are added.
  MetricFamily& plays = p.family("korvane_game_plays_total", "Paid plays started per game.", MetricType::Counter);
  MetricFamily& continues = p.family("korvane_game_continues_total", "Paid continues per game.", MetricType::Counter);
  MetricFamily& gameCoins = p.family("korvane_game_coins_total", "Coins taken by plays and continues per game.", MetricType::Counter);
  MetricFamily& resets = p.family("korvane_game_watchdog_resets_total", "Watchdog resets while the game ran.", MetricType::Counter);
  MetricFamily& play = p.family("korvane_game_play_seconds", "Time from the start of selection to the end of a play, per play.", MetricType::Summary);
  MetricFamily& first = p.family("korvane_game_first_credit_seconds", "Time played on the first credit, per play.", MetricType::Summary);
  MetricFamily& select = p.family("korvane_game_select_seconds", "Time spent selecting before a play, per play.", MetricType::Summary);
  MetricFamily& bought = p.family("korvane_game_continues_bought", "Continues bought per play that had any.", MetricType::Summary);
  for (const GameAudits& g : s.games) {
    const Labels game{{"game", labelText(g.key)}};
    p.add(plays, g.plays, game);
    p.add(continues, g.continues, game);
    p.add(gameCoins, g.coins, game);
    p.add(resets, g.resets, game);
    p.addSummary(play, g.playSeconds, game);
    p.addSummary(first, g.firstCreditSeconds, game);
    p.addSummary(select, g.selectSeconds, game);
    p.addSummary(bought, g.continuesBought, game);
  }

  // The error record.
  p.gauge("korvane_error_pending", "1 while the error record holds an error for the console to show.", s.errorCode != 0);
  p.gauge("korvane_error_code", "Code of the pending error record (0: none), with its flag bits.", s.errorCode);

  // The input server.
  const InputFigures& in = f.input;
  // Always written, so a stopped server shows as 0. The figures below appear only while it is up;
  // otherwise a stopped server would look like a cabinet with no credits and free play.
  p.gauge("korvane_input_server_up", "1 while the input server runs and answers.", in.up);
  if (in.up) {
    p.gauge("korvane_credits", "Credits on the cabinet, in coins.", in.credits);
    p.gauge("korvane_price_coins", "Coins per play (0: free play).", in.price);
    MetricFamily& state = p.family("korvane_game_state", "The input server's game state (1 for the current one).", MetricType::Gauge);
    // One series per state, with 1 for the current one: gameState 3 sets state="game" to 1 and the
    // other four to 0. A number outside the table leaves all five at 0.
    for (int32_t i = 0; i < int32_t(std::size(kGameStates)); ++i) p.add(state, in.gameState == i, {{"state", kGameStates[i]}});
    p.gauge("korvane_console_open", "1 while the operator console has the cabinet.", in.consoleOpen);
    p.gauge("korvane_motion_enabled", "1 while the platform may move (no emergency stop, motion switch on).", in.motionEnabled);
    p.gauge("korvane_input_driver_loaded", "1 while the input server has its board's driver loaded.", in.driverLoaded);
    // LiveReader fills this only when the driver is bound. Without a driver the circuit's state is
    // unknown, and a 0 would claim that it is closed.
    if (in.emergencyStop)
      p.gauge("korvane_emergency_stop", "1 while the emergency stop circuit is open.", *in.emergencyStop);
  }

  // The motion server.
  const MotionFigures& mo = f.motion;
  p.gauge("korvane_motion_server_up", "1 while the motion server runs and answers.", mo.up);
  if (mo.up) {
    p.gauge("korvane_motion_attached", "1 while a game has the motion server attached.", mo.attached);
    p.gauge("korvane_motion_driver_open", "1 while the motion driver is open.", mo.driverOpen);
    p.gauge("korvane_motion_washout_running", "1 while the washout model follows the game.", mo.washoutOn);
  }

  // The link, as heard on the LAN.
  const LinkFigures& l = f.link;
  // Stays outside the condition, so a page made without the link, as with --once, still has this
  // series but none of those below.
  p.gauge("korvane_link_listening", "1 while the exporter hears the link's interface.", l.listening);
  if (l.listening) {
    p.gauge("korvane_link_cabinets_seen", "Other cabinets heard on the link in the last 5 seconds.", l.cabinetsSeen);
    p.gauge("korvane_link_local_active", "1 while this cabinet's console or game runs a link object.", l.localHeard);
    p.gauge("korvane_link_state", "Link state of this cabinet's link object (0 idle, 1 gathering, 2 negotiating, 3 renegotiating, 4 linked, 5 solo, 6 joining).", l.linkState);
    p.gauge("korvane_link_members", "Cabinets in this cabinet's link group, itself included.", l.members);
    p.gauge("korvane_link_cabinet_id_conflict", "1 while another cabinet on the link uses this cabinet's ID.", l.idConflict);
  }
  return p.take();
}

std::string renderMetrics(const CabinetFigures& figures, const std::string& exporterVersion) {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, metricFamilies(figures, exporterVersion));
  return out.str();
}

}  // namespace krv::exporter
