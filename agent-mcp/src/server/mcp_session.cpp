#include "agent-mcp/src/server/mcp_session.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <iostream>

#include "agent-mcp/src/server/audited_send.h"

namespace velk::agent {
namespace {

constexpr std::size_t kRequestThreads = kAdmissionPermits;
constexpr std::size_t kBlockingThreads = 8;

// Everything the request tasks share. When a drain runs out of time the state
// is left behind on purpose (the process is about to exit) rather than
// joined under a task that still uses it.
struct SessionState {
  asio::thread_pool blocking{kBlockingThreads};
  asio::thread_pool requests{kRequestThreads};
  AgentQueryQueue queue;
  std::unique_ptr<AgentServer> server;
  std::unique_ptr<AuditTransport> transport;

  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
  std::map<RequestId, CancelFlag> cancels;

  ~SessionState() {
    requests.join();
    blocking.join();
  }
};

void answer_request(SessionState& state, IncomingMessage incoming, RequestContext context) {
  nlohmann::json answer;
  try {
    answer = state.server->dispatch(incoming.message, context);
  } catch (...) {
    answer = {{"jsonrpc", "2.0"},
              {"id", request_id_json(*incoming.message.id)},
              {"error", {{"code", -32603}, {"message", "Internal error"}}}};
  }
  // A cancelled request's answer is dropped, also when a later request
  // reused its identifier meanwhile.
  if (!context.cancelled->load(std::memory_order_acquire))
    (void)state.transport->send_answer(*incoming.message.id, std::move(answer));
  std::lock_guard lock(state.mutex);
  if (auto it = state.cancels.find(*incoming.message.id); it != state.cancels.end() && it->second == context.cancelled)
    state.cancels.erase(it);
}

}  // namespace

ToolCatalogue build_tool_catalogue(const native::ProcessEnvironment& env, std::ostream& errors, StatusObserver observer,
                                   DeepLinkScheme scheme, AgentQueryQueue& queue, asio::thread_pool& blocking) {
  ToolCatalogue catalogue;
  catalogue.profile = read_tool_profile(env, errors);
  catalogue.deep_link_scheme = scheme;
  catalogue.instructions = server_instructions(catalogue.profile, scheme);
  catalogue.plugin_compatibility = read_plugin_compatibility(env);
  StatusToolDeps deps{&queue, &blocking, std::move(observer), catalogue.plugin_compatibility};
  catalogue.routes.emplace("get_velk_status",
                           ToolRoute{status_tool_definition(), [deps](const ToolArguments& a, const ToolCallScope& s) {
                                       return call_status_tool(deps, a, s);
                                     }});
  return catalogue;
}

bool serve_mcp_session(const SessionInputs& inputs) {
  auto input = open_stdio_fd(inputs.input_fd);
  if (!input) return false;
  auto output = open_stdio_fd(inputs.output_fd);
  if (!output) return false;
  if (inputs.guard_stdout && inputs.output_fd == STDOUT_FILENO) (void)::dup2(STDERR_FILENO, STDOUT_FILENO);

  const native::ProcessEnvironment empty_env;
  auto* state = new SessionState;
  ToolCatalogue catalogue =
      build_tool_catalogue(inputs.env ? *inputs.env : empty_env, inputs.errors ? *inputs.errors : std::cerr,
                           inputs.observer, inputs.deep_link_scheme, state->queue, state->blocking);
  if (inputs.add_routes) inputs.add_routes(catalogue);
  if (inputs.add_query_routes) inputs.add_query_routes(catalogue, state->queue, state->blocking);
  state->server = std::make_unique<AgentServer>(std::move(catalogue), inputs.usage_log, &state->blocking);
  state->transport = std::make_unique<AuditTransport>(std::move(*input), std::move(*output), inputs.log);
  AuditTransport& transport = *state->transport;
  // Audited answers are re-checked through the owner's access gate on the
  // query executor before they are written.
  transport.set_audit_send_step(make_audited_send_step(state->queue, state->blocking));

  // The handshake: requests are answered one by one until "initialize" has
  // been answered; the input ending first, or an answer that cannot be
  // written, fails the session.
  bool handshake_done = false;
  while (!handshake_done) {
    auto incoming = transport.receive();
    if (!incoming) break;
    if (incoming->message.kind != ClientMessage::Kind::request) continue;
    RequestContext context;
    context.slot = incoming->slot;
    auto answer = state->server->dispatch(incoming->message, context);
    if (!transport.send_answer(*incoming->message.id, std::move(answer))) break;
    handshake_done = incoming->message.method == "initialize";
  }
  if (!handshake_done) {
    transport.close();
    delete state;
    return false;
  }

  while (auto incoming = transport.receive()) {
    auto& msg = incoming->message;
    if (msg.kind == ClientMessage::Kind::request) {
      // The cancellation flag is known before the next message is read, so
      // a cancellation right behind its request is never missed.
      RequestContext context;
      context.slot = incoming->slot;
      {
        std::lock_guard lock(state->mutex);
        ++state->running;
        state->cancels[*msg.id] = context.cancelled;
      }
      asio::post(state->requests, [state, in = std::move(*incoming), context]() mutable {
        answer_request(*state, std::move(in), std::move(context));
        std::lock_guard lock(state->mutex);
        if (--state->running == 0) state->idle.notify_all();
      });
    } else if (msg.kind == ClientMessage::Kind::notification && msg.method == "notifications/cancelled") {
      std::lock_guard lock(state->mutex);
      if (auto it = state->cancels.find(*msg.id); it != state->cancels.end())
        it->second->store(true, std::memory_order_seq_cst);
    }
  }

  bool drained;
  {
    std::unique_lock lock(state->mutex);
    drained = state->idle.wait_for(lock, kDrainAfterEndOfInput, [state] { return state->running == 0; });
  }
  transport.close();
  if (drained) {
    delete state;
  } else if (inputs.log) {
    inputs.log("requests still running at the end of the session were abandoned");
  }
  return true;
}

std::optional<std::chrono::nanoseconds> duration_percentile(std::vector<std::chrono::nanoseconds> durations,
                                                            double p) {
  if (durations.empty()) return std::nullopt;
  std::stable_sort(durations.begin(), durations.end());
  p = std::min(p, 1.0);
  const double index = std::round(p * static_cast<double>(durations.size() - 1));
  if (!(index >= 0) || index >= static_cast<double>(durations.size())) return std::nullopt;
  return durations[static_cast<std::size_t>(index)];
}

}  // namespace velk::agent
