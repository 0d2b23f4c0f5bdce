// devrelay, the stand-alone program: a loopback relay driven by JSON lines.
//
//   devrelay [--port N] [--cert cert.pem --key key.pem] [--phone]
//
// --phone: devrelay's own phone (demo_phone.hpp) asks to pair on the desktop's
// pairing socket, is paired when the user allows it, welcomes the desktop's
// relay link and dictates a sentence every 5 seconds; for local runs.
//
// Standard output: one JSON object a line, first {"event":"listening","port":N,
// "url":"http://127.0.0.1:N"}, then "connection", "handshake", "accepted" (a
// WebSocket upgrade answered), "frame" and "closed" events, and an "improve"
// event with the method and body of each /improve request. Standard input, one
// command a line:
//   {"cmd":"script","steps":[{"wait_frames":1},{"welcome":"u1"}]}   next connection's script
//   {"cmd":"script","refuse":403}  {"cmd":"script","hang":true}
//   {"cmd":"send","text":"{\"type\":\"utt_started\",...}"}          as the phone
//   {"cmd":"step","step":{"close":4401}}                             any step, as the phone
//   {"cmd":"pair_start","answer":{"status":404,"body":"...","delay_ms":0,"drop":false}}
//                                      the next POST /pair/start answer (else a fresh session)
//   {"cmd":"improve","reply":{"status":200,"body":"{\"on\":true}","delay_ms":0,"drop":false}}
//                                      the next GET or PUT /improve reply (else the kept choice)
//   {"cmd":"timings","reply":{"status":200,"body":"{\"recent\":[]}"}}
//                                      the next GET /debug/timings reply (else 404)
//   {"cmd":"quit"}
#include "demo_phone.hpp"
#include "devrelay.hpp"
#include "improve_route.hpp"
#include "pairing_routes.hpp"

#include "json/json.hpp"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace {

std::mutex out_lock;

void print(const zuli::json::Value& value) {
  std::lock_guard guard(out_lock);
  std::cout << zuli::json::write(value) << std::endl;
}

void print_error(const std::string& text) {
  print(zuli::json::Value::object({{"event", "error"}, {"text", text}}));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zuli;
  devrelay::Options options;
  std::string cert;
  std::string key;
  bool phone = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(std::stoul(next()));
    } else if (arg == "--cert") {
      cert = next();
    } else if (arg == "--key") {
      key = next();
    } else if (arg == "--phone") {
      phone = true;
    } else {
      std::fprintf(stderr,
                   "usage: devrelay [--port N] [--cert cert.pem --key key.pem] [--phone]\n");
      return 2;
    }
  }
  if (!cert.empty() || !key.empty()) options.tls = devrelay::TlsFiles{cert, key};
  // The phone acts on the relay, which exists only after start: it is reached
  // through this slot, filled below.
  auto slot = std::make_shared<std::atomic<devrelay::DevRelay*>>(nullptr);
  std::unique_ptr<devrelay::DemoPhone> demo;
  if (phone) {
    options.default_script = devrelay::Script{};  // the phone welcomes on its own
    demo = std::make_unique<devrelay::DemoPhone>(
        devrelay::DemoPhone::Actions{
            .send =
                [slot](std::size_t conn, std::string text) {
                  devrelay::DevRelay* relay = slot->load();
                  return relay != nullptr &&
                         relay->act_on(conn, devrelay::Step::send(std::move(text)));
                },
            .close =
                [slot](std::size_t conn, std::uint16_t code) {
                  devrelay::DevRelay* relay = slot->load();
                  return relay != nullptr && relay->act_on(conn, devrelay::Step::close(code));
                }},
        std::chrono::seconds(5));
  }
  options.on_event = [phone = demo.get()](const json::Value& event) {
    print(event);
    if (phone) phone->on_event(event);
  };

  auto relay = devrelay::DevRelay::start(std::move(options));
  if (!relay) {
    std::fprintf(stderr, "devrelay: %s\n", relay.error().c_str());
    return 1;
  }
  slot->store(relay->get());
  print(json::Value::object({{"event", "listening"},
                             {"port", static_cast<unsigned>((*relay)->port())},
                             {"url", (*relay)->base_url()}}));

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto command = json::parse(line);
    if (!command || !command->is_object()) {
      print_error("not a JSON object");
      continue;
    }
    const auto* cmd = command->find("cmd");
    const std::string name = cmd && cmd->is_string() ? cmd->as_string() : std::string();
    if (name == "quit") break;
    if (name == "script") {
      auto script = devrelay::parse_script(*command);
      if (!script) {
        print_error(script.error());
      } else {
        (*relay)->push_script(std::move(*script));
      }
    } else if (name == "send") {
      const auto* text = command->find("text");
      if (!text || !text->is_string()) {
        print_error("\"send\" needs \"text\"");
      } else if (!(*relay)->send(text->as_string())) {
        print_error("no open connection");
      }
    } else if (name == "step") {
      const auto* step_value = command->find("step");
      auto step = step_value ? devrelay::parse_step(*step_value)
                             : std::expected<devrelay::Step, std::string>(
                                   std::unexpected("\"step\" needs \"step\""));
      if (!step) {
        print_error(step.error());
      } else if (!(*relay)->act(std::move(*step))) {
        print_error("no open connection");
      }
    } else if (name == "pair_start") {
      const auto* answer_value = command->find("answer");
      auto answer = answer_value ? devrelay::parse_start_answer(*answer_value)
                                 : std::expected<devrelay::StartAnswer, std::string>(
                                       std::unexpected("\"pair_start\" needs \"answer\""));
      if (!answer) {
        print_error(answer.error());
      } else {
        (*relay)->pairing().push_start_answer(std::move(*answer));
      }
    } else if (name == "improve") {
      const auto* reply_value = command->find("reply");
      auto reply = reply_value ? devrelay::parse_improve_reply(*reply_value)
                               : std::expected<devrelay::ImproveReply, std::string>(
                                     std::unexpected("\"improve\" needs \"reply\""));
      if (!reply) {
        print_error(reply.error());
      } else {
        (*relay)->improve().push_reply(std::move(*reply));
      }
    } else if (name == "timings") {
      const auto* reply_value = command->find("reply");
      auto reply = reply_value ? devrelay::parse_timings_reply(*reply_value)
                               : std::expected<devrelay::TimingsReply, std::string>(
                                     std::unexpected("\"timings\" needs \"reply\""));
      if (!reply) {
        print_error(reply.error());
      } else {
        (*relay)->timings().push_reply(std::move(*reply));
      }
    } else {
      print_error("unknown command \"" + name + "\"");
    }
  }
  // The phone stops acting before the relay goes; the relay's last events only
  // queue up in it.
  if (demo) demo->stop();
  return 0;
}
