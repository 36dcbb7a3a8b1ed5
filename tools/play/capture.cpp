#include "tools/play/capture.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>

#include "host/audio.h"
#include "host/downmix.h"

namespace vrem::play {

namespace {

// Small fragments keep the picture close to the sound: the server hands over
// what it has recorded every 10 ms rather than in its default, far larger, pieces.
constexpr pa_usec_t kFragmentUs = 10'000;

host::Speaker SpeakerAt(pa_channel_position_t position) {
  using host::Speaker;
  switch (position) {
    case PA_CHANNEL_POSITION_FRONT_LEFT:
      return Speaker::FrontLeft;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
      return Speaker::FrontRight;
    case PA_CHANNEL_POSITION_MONO:
    case PA_CHANNEL_POSITION_FRONT_CENTER:
      return Speaker::FrontCentre;
    case PA_CHANNEL_POSITION_LFE:
      return Speaker::LowFrequency;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
      return Speaker::FrontLeftOfCentre;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
      return Speaker::FrontRightOfCentre;
    case PA_CHANNEL_POSITION_REAR_LEFT:
      return Speaker::BackLeft;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
      return Speaker::BackRight;
    case PA_CHANNEL_POSITION_REAR_CENTER:
      return Speaker::BackCentre;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
      return Speaker::SideLeft;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
      return Speaker::SideRight;
    default:
      return Speaker::Other;
  }
}

// The speakers of a channel map; a map of auxiliary channels only (a
// multi-track interface) the mix reads as left, right, and the rest left out.
std::vector<host::Speaker> Layout(const pa_channel_map& map) {
  std::vector<host::Speaker> layout;
  for (int c = 0; c < map.channels; ++c) layout.push_back(SpeakerAt(map.map[c]));
  return layout;
}

class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

void Signal(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// A source as the server describes it, with what recording it needs.
struct Found {
  SourceInfo info;
  pa_sample_spec format{};
  pa_channel_map map{};
};

Found FromServer(const pa_source_info& source) {
  return {{source.name, source.description ? source.description : "",
           source.monitor_of_sink != PA_INVALID_INDEX},
          source.sample_spec,
          source.channel_map};
}

// The connection to the server, on a thread of its own. Callbacks run on
// that thread with the loop's lock held; everything else takes the lock.
class Connection {
 public:
  Connection() : loop_(pa_threaded_mainloop_new()) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "vrem-play");
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      const std::string reason = pa_strerror(pa_context_errno(context_));
      Close();
      throw NoServer(reason);
    }
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    pa_context_state_t state;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(state))
      pa_threaded_mainloop_wait(loop_);
    const std::string reason = pa_strerror(pa_context_errno(context_));
    pa_threaded_mainloop_unlock(loop_);
    if (state != PA_CONTEXT_READY) {
      Close();
      throw NoServer(reason);
    }
  }
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  // False once the server has gone, with the lock held.
  bool Working() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
  pa_context* context() const { return context_; }

  // Waits, with the lock held, until `operation` has run its callbacks.
  void Wait(pa_operation* operation) const {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
      pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
  }

  // Every source, with the lock held.
  std::vector<Found> Sources() const {
    struct Query {
      pa_threaded_mainloop* loop;
      std::vector<Found> found;
    } query{loop_, {}};
    Wait(pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* source, int, void* data) {
          auto& query = *static_cast<Query*>(data);
          if (source)
            query.found.push_back(FromServer(*source));
          else
            Signal(query.loop);
        },
        &query));
    return query.found;
  }

  // The name of the default output's monitor, "" when there is no output.
  std::string DefaultMonitor() const {
    struct Query {
      pa_threaded_mainloop* loop;
      std::string name;
    } query{loop_, {}};
    Wait(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* server, void* data) {
          auto& query = *static_cast<Query*>(data);
          if (server && server->default_sink_name) query.name = server->default_sink_name;
          Signal(query.loop);
        },
        &query));
    if (query.name.empty()) return "";
    Wait(pa_context_get_sink_info_by_name(
        context_, query.name.c_str(),
        [](pa_context*, const pa_sink_info* sink, int, void* data) {
          auto& query = *static_cast<Query*>(data);
          if (sink)
            query.name = sink->monitor_source_name ? sink->monitor_source_name : "";
          else
            Signal(query.loop);
        },
        &query));
    return query.name;
  }

 private:
  static std::runtime_error NoServer(const std::string& reason) {
    return std::runtime_error(
        "no sound server reachable (" + reason +
        "): start one (pulseaudio --start, or PipeWire's pipewire-pulse), or name one in "
        "PULSE_SERVER");
  }

  void Close() {
    if (!loop_) return;
    pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
};

}  // namespace

std::vector<SourceInfo> ListSources() {
  const Connection connection;
  Lock lock(connection.loop());
  std::vector<SourceInfo> sources;
  for (const Found& found : connection.Sources()) sources.push_back(found.info);
  return sources;
}

// What the server's thread and the drawing thread share, under the loop's lock.
struct Capture::Server {
  Connection connection;
  std::string name;
  bool followsDefault = false;  // no source named: the default output's monitor, whichever
  pa_stream* stream = nullptr;
  std::optional<host::StereoMix> mix;
  std::vector<float> stereo;  // one fragment mixed down
  // The last 512 frames, oldest at `next`.
  std::array<float, 2 * kSamplesPerChannel> ring{};
  std::size_t next = 0;
  bool lost = false;
  // News for stderr, told by the drawing thread.
  bool lostUntold = false, backUntold = false, movedUntold = false;
  bool paused = false;
  AudioBlock held{};

  // The stream goes, under the lock, before the connection's thread stops.
  ~Server() {
    Lock lock(connection.loop());
    pa_context_set_subscribe_callback(connection.context(), nullptr, nullptr);
    Drop();
  }

  // Records `name`, and hears of sources that come. Returns "" when it
  // records, or else what sources there are, for the user.
  std::string Start() {
    pa_context* context = connection.context();
    pa_context_set_subscribe_callback(context, OnEvent, this);
    const auto events = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SOURCE | (followsDefault ? PA_SUBSCRIPTION_MASK_SERVER : 0));
    connection.Wait(pa_context_subscribe(
        context, events,
        [](pa_context*, int, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); },
        connection.loop()));
    const std::vector<Found> sources = connection.Sources();
    const Found* chosen = nullptr;
    std::string names;
    for (const Found& found : sources) {
      if (found.info.name == name) chosen = &found;
      names += (names.empty() ? "" : ", ") + found.info.name;
    }
    if (!chosen) return names.empty() ? "the sound server has none" : "the sources are: " + names;

    Record(*chosen);
    while (stream && pa_stream_get_state(stream) == PA_STREAM_CREATING)
      pa_threaded_mainloop_wait(connection.loop());
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
      throw std::runtime_error("cannot record '" + name +
                               "': " + pa_strerror(pa_context_errno(context)));
    return "";
  }

  void Push(const float* frames, std::size_t count) {
    for (std::size_t f = 0; f < count; ++f) {
      ring[2 * next] = frames ? frames[2 * f] : 0.0f;
      ring[2 * next + 1] = frames ? frames[2 * f + 1] : 0.0f;
      next = (next + 1) % kSamplesPerChannel;
    }
  }

  void Record(const Found& source) {
    Drop();
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, source.format.rate, source.format.channels};
    mix.emplace(Layout(source.map));
    stream = pa_stream_new(connection.context(), "vrem-play", &format, &source.map);
    if (!stream) return;
    pa_stream_set_state_callback(stream, OnState, this);
    pa_stream_set_read_callback(stream, OnRead, this);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUs, &format));
    buffer.tlength = buffer.prebuf = buffer.minreq = static_cast<std::uint32_t>(-1);
    // Not moved elsewhere when the source goes: it stays silent until it returns.
    pa_stream_connect_record(
        stream, name.c_str(), &buffer,
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
  }

  void Drop() {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }

  static void OnState(pa_stream* stream, void* data) {
    auto& server = *static_cast<Server*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && !server.lost) {
      server.lost = server.lostUntold = true;
      server.backUntold = false;
      server.ring.fill(0.0f);
    }
    Signal(server.connection.loop());
  }

  static void OnRead(pa_stream* stream, std::size_t, void* data) {
    auto& server = *static_cast<Server*>(data);
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(server.mix->Channels());
    for (;;) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
      const std::size_t frames = size / frameBytes;
      if (bytes) {  // otherwise a hole in the recording: silence
        server.stereo.resize(2 * frames);
        server.mix->Mix({static_cast<const float*>(bytes), frames * frameBytes / sizeof(float)},
                        server.stereo);
      }
      server.Push(bytes ? server.stereo.data() : nullptr, frames);
      pa_stream_drop(stream);
    }
  }

  static void OnEvent(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                      void* data) {
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) return OnServerChange(context, data);
    if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW)
      OnNewSource(context, index, data);
  }

  // The server's defaults changed: the default output may be another, whose
  // monitor is then recorded instead. Its name comes from the server, the
  // monitor's from the output, and the monitor's format from itself.
  static void OnServerChange(pa_context* context, void* data) {
    Unref(pa_context_get_server_info(context, OnDefaultOutput, data));
  }

  static void OnDefaultOutput(pa_context* context, const pa_server_info* info, void* data) {
    if (info && info->default_sink_name)
      Unref(pa_context_get_sink_info_by_name(context, info->default_sink_name, OnOutput, data));
  }

  static void OnOutput(pa_context* context, const pa_sink_info* sink, int, void* data) {
    const auto& server = *static_cast<Server*>(data);
    if (sink && sink->monitor_source_name && server.name != sink->monitor_source_name)
      Unref(
          pa_context_get_source_info_by_name(context, sink->monitor_source_name, OnMonitor, data));
  }

  static void OnMonitor(pa_context*, const pa_source_info* source, int, void* data) {
    auto& server = *static_cast<Server*>(data);
    if (!source) return;
    server.name = source->name;
    server.lost = server.lostUntold = server.backUntold = false;
    server.movedUntold = true;
    server.Record(FromServer(*source));
  }

  static void Unref(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
  }

  // A new source: ours, back again?
  static void OnNewSource(pa_context* context, std::uint32_t index, void* data) {
    auto& server = *static_cast<Server*>(data);
    if (!server.lost) return;
    pa_operation* query = pa_context_get_source_info_by_index(
        context, index,
        [](pa_context*, const pa_source_info* source, int, void* data) {
          auto& server = *static_cast<Server*>(data);
          if (!source || !server.lost || server.name != source->name) return;
          server.lost = false;
          server.backUntold = true;
          server.Record(FromServer(*source));
        },
        &server);
    Unref(query);
  }
};

Capture::Capture(const std::string& source) : server_(std::make_unique<Server>()) {
  Server& server = *server_;
  Lock lock(server.connection.loop());
  server.followsDefault = source.empty();
  server.name = source.empty() ? server.connection.DefaultMonitor() : source;
  if (server.name.empty())
    throw std::runtime_error(
        "the sound server has no output to monitor; name a source (--list-sources lists them)");
  if (const std::string others = server.Start(); !others.empty())
    throw std::runtime_error("no capture source '" + server.name + "'; " + others);
}

Capture::~Capture() = default;

void Capture::Reconnect() {
  using Clock = std::chrono::steady_clock;
  static constexpr auto kRetry = std::chrono::seconds(1);
  {
    Lock lock(server_->connection.loop());
    if (server_->connection.Working() || Clock::now() - lastTry_ < kRetry) return;
  }
  lastTry_ = Clock::now();
  std::unique_ptr<Server> fresh;
  try {
    fresh = std::make_unique<Server>();
  } catch (const std::runtime_error&) {
    return;  // not back yet
  }
  {
    Lock old(server_->connection.loop());
    fresh->name = server_->name;
    fresh->followsDefault = server_->followsDefault;
    fresh->paused = server_->paused;
    fresh->held = server_->held;
    fresh->lostUntold = server_->lostUntold;
  }
  {
    Lock lock(fresh->connection.loop());
    try {
      // The restarted server's default output may be another.
      if (fresh->followsDefault)
        if (std::string monitor = fresh->connection.DefaultMonitor(); !monitor.empty())
          fresh->name = std::move(monitor);
      // Without the source yet, it waits for it as for a source that went.
      fresh->lost = !fresh->Start().empty();
    } catch (const std::runtime_error&) {
      return;  // it could not record yet: the next try starts afresh
    }
    fresh->backUntold = !fresh->lost;
  }
  server_ = std::move(fresh);
}

AudioBlock Capture::Block() {
  Reconnect();
  Server& server = *server_;
  Lock lock(server.connection.loop());
  if (server.lostUntold)
    std::cerr << "vrem-play: the source '" << server.name
              << "' is gone; showing silence until it returns\n";
  if (server.backUntold) std::cerr << "vrem-play: the source '" << server.name << "' is back\n";
  if (server.movedUntold)
    std::cerr << "vrem-play: the default output changed: showing '" << server.name << "'\n";
  server.lostUntold = server.backUntold = server.movedUntold = false;
  if (server.paused) return server.held;

  // The ring's oldest frame, at next, comes first.
  std::array<float, 2 * kSamplesPerChannel> stereo;
  std::rotate_copy(server.ring.begin(), server.ring.begin() + 2 * server.next, server.ring.end(),
                   stereo.begin());
  return server.held = host::BlockOf(stereo);
}

void Capture::SetPaused(bool paused) {
  Lock lock(server_->connection.loop());
  server_->paused = paused;
}

}  // namespace vrem::play
