// The modem's verbs: what the phone's program said to the modem.
//
//   wait at "AT+SFUN=4" 5     waits for the command (exact text, any port)
//   expect at "AT+CGSN"       it has been received
//   expect no at "AT+SFUN=2"  it has not
#include "modem_device.h"
#include "script.h"

namespace vphone {

namespace {

// Used when the script gives no SECONDS, so a plain wait lasts up to 10 s.
constexpr std::chrono::milliseconds kDefaultWait{10000};

// Callers test the result for null and stop the step with the text left in error.
Modem* find_modem(ScriptContext& c, std::string* error) {
  return c.booted_device<Modem>("modem", error);
}

// Builds the indented list that failure messages end with, one "port: text" line per command.
std::string traffic(Modem& modem) {
  std::vector<AtCommand> all = modem.commands();
  if (all.empty()) return "    (the modem has received nothing)\n";
  std::string text = "    commands the modem received:\n";
  // Keeps only the last 12 commands so the message stays short: with 15 received, start is 3 and
  // entries 3 to 14 are listed; with 12 or fewer, start is 0.
  size_t start = all.size() > 12 ? all.size() - 12 : 0;
  for (size_t i = start; i < all.size(); ++i) {
    text += "      " + all[i].port + ": " + all[i].text + "\n";
  }
  return text;
}

StepResult do_wait_at(ScriptContext& c, const std::vector<std::string>& a) {
  std::chrono::milliseconds timeout = kDefaultWait;
  // The size test comes before parse_seconds, so a[1] is read only when it exists and timeout
  // otherwise keeps its default.
  if (a.empty() || a.size() > 2 || (a.size() == 2 && !parse_seconds(a[1], &timeout))) {
    return StepResult::stop("usage: wait at \"COMMAND\" [SECONDS]");
  }
  std::string error;
  Modem* modem = find_modem(c, &error);
  if (!modem) return StepResult::stop(error);
  // A negative result is taken as the command not having come within the timeout; the step then
  // ends with stop, where the expect verbs use fail.
  if (modem->wait_command(a[0], 0, timeout) < 0) {
    return StepResult::stop("expected the modem to receive \"" + a[0] + "\"; it did not\n" +
                            traffic(*modem) + c.log_tail(8));
  }
  return StepResult::pass();
}

// Serves both expect verbs; wanted picks which outcome passes. It looks once at what has been
// received so far and does not wait.
StepResult do_expect_at(ScriptContext& c, const std::vector<std::string>& a, bool wanted) {
  if (a.size() != 1) {
    return StepResult::stop(wanted ? "usage: expect at \"COMMAND\""
                                   : "usage: expect no at \"COMMAND\"");
  }
  std::string error;
  Modem* modem = find_modem(c, &error);
  if (!modem) return StepResult::stop(error);
  for (const AtCommand& command : modem->commands()) {
    // The whole text must be equal, and the port is not compared. The first match settles the step
    // either way.
    if (command.text != a[0]) continue;
    if (wanted) return StepResult::pass();
    return StepResult::fail("expected the modem not to receive \"" + a[0] + "\"; it came on " +
                            command.port);
  }
  // Reached only when nothing matched, which includes a modem that has received no commands.
  if (!wanted) return StepResult::pass();
  return StepResult::fail("expected the modem to have received \"" + a[0] + "\"; it has not\n" +
                          traffic(*modem));
}

}  // namespace

std::vector<Verb> modem_verbs() {
  using A = const std::vector<std::string>&;
  return {
      {"wait at", "wait at \"COMMAND\" [SECONDS]", do_wait_at},
      {"expect at", "expect at \"COMMAND\"",
       [](ScriptContext& c, A a) { return do_expect_at(c, a, true); }},
      {"expect no at", "expect no at \"COMMAND\"",
       [](ScriptContext& c, A a) { return do_expect_at(c, a, false); }},
  };
}

}  // namespace vphone
