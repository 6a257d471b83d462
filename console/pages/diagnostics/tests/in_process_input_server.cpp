/*
 * Builds an input server object on fake effects, mixer and sounds, and serves it through an
 * adaptor on a bus connection whose event loop runs on its own thread. Construction goes object,
 * connection, adaptor, and teardown stops the loop before taking them apart.
 */
#include "console/pages/diagnostics/tests/in_process_input_server.h"

#include <sdbus-c++/sdbus-c++.h>

#include "input/input_interface.h"
#include "input/server/input_adaptor.h"
#include "input/server/input_object.h"
#include "input/server/tests/fakes.h"
#include "platform/bus.h"

namespace krv::console::testing {

struct inProcessInputServer::parts {
  input::testing::FakeEffects effects;
  input::testing::FakeMixer mixer;
  input::testing::FakeSounds sounds;
  std::unique_ptr<input::InputObject> object;
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<input::InputAdaptor> adaptor;
};

inProcessInputServer::inProcessInputServer(platform::Clock& clock, std::string* error) : parts_(std::make_unique<parts>()) {
  parts& p = *parts_;
  p.object = std::make_unique<input::InputObject>(clock, p.effects, p.mixer, p.sounds, input::InputObject::Options{true});
  p.connection = platform::connectBus(error, input::kInputBusName);
  // Without a connection there is no adaptor, which is what ok() reports; the object still exists,
  // so outputWord() keeps working.
  if (!p.connection) return;
  p.adaptor = std::make_unique<input::InputAdaptor>(*p.connection, *p.object);
  p.connection->enterEventLoopAsync();
}

inProcessInputServer::~inProcessInputServer() {
  parts& p = *parts_;
  // Stopped first, so no call is being served while the adaptor, which refers to both the
  // connection and the object, goes away.
  if (p.connection) p.connection->leaveEventLoop();
  p.adaptor.reset();
  p.connection.reset();
  p.object.reset();
}

bool inProcessInputServer::ok() const { return parts_->adaptor != nullptr; }

uint32_t inProcessInputServer::outputWord() { return parts_->object->outputWord(); }

}  // namespace krv::console::testing
