#include "host/audio.h"

#include "host/downmix.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vrem::host {

std::int64_t Audio::FrameAt(double seconds) const { return std::llround(seconds * sampleRate); }

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE];
  av_strerror(code, text, sizeof text);
  return text;
}

namespace {

// m:ss.sss, the position of a decoding error.
std::string Clock(double seconds) {
  const auto millis = static_cast<long long>(std::llround(seconds * 1000));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", millis / 60000, millis / 1000 % 60,
                millis % 1000);
  return text;
}

Speaker SpeakerOf(AVChannel channel) {
  switch (channel) {
    case AV_CHAN_FRONT_LEFT:
    case AV_CHAN_STEREO_LEFT:
      return Speaker::FrontLeft;
    case AV_CHAN_FRONT_RIGHT:
    case AV_CHAN_STEREO_RIGHT:
      return Speaker::FrontRight;
    case AV_CHAN_FRONT_CENTER:
      return Speaker::FrontCentre;
    case AV_CHAN_LOW_FREQUENCY:
    case AV_CHAN_LOW_FREQUENCY_2:
      return Speaker::LowFrequency;
    case AV_CHAN_FRONT_LEFT_OF_CENTER:
      return Speaker::FrontLeftOfCentre;
    case AV_CHAN_FRONT_RIGHT_OF_CENTER:
      return Speaker::FrontRightOfCentre;
    case AV_CHAN_BACK_LEFT:
      return Speaker::BackLeft;
    case AV_CHAN_BACK_RIGHT:
      return Speaker::BackRight;
    case AV_CHAN_BACK_CENTER:
      return Speaker::BackCentre;
    case AV_CHAN_SIDE_LEFT:
    case AV_CHAN_WIDE_LEFT:
    case AV_CHAN_SURROUND_DIRECT_LEFT:
      return Speaker::SideLeft;
    case AV_CHAN_SIDE_RIGHT:
    case AV_CHAN_WIDE_RIGHT:
    case AV_CHAN_SURROUND_DIRECT_RIGHT:
      return Speaker::SideRight;
    default:
      return Speaker::Other;
  }
}

// A layout that names no speakers (a WAV without a channel mask) is taken as
// the usual layout of its channel count.
StereoMix MixFor(const AVChannelLayout& stated) {
  AVChannelLayout layout{};
  if (stated.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&layout, stated.nb_channels);
  else
    av_channel_layout_copy(&layout, &stated);
  std::vector<Speaker> speakers;
  for (unsigned c = 0; c < static_cast<unsigned>(layout.nb_channels); ++c)
    speakers.push_back(SpeakerOf(av_channel_layout_channel_from_index(&layout, c)));
  av_channel_layout_uninit(&layout);
  return StereoMix(speakers);
}

// Sample `s` of channel `c` at full scale -1..1: integers by 1 / 2^(bits - 1),
// so that 16-bit PCM gives s / 32768 exactly.
float SampleOf(const AVFrame& frame, int c, int s) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int channels = frame.ch_layout.nb_channels;
  const std::uint8_t* data = planar ? frame.extended_data[c] : frame.extended_data[0];
  const std::size_t index =
      planar ? static_cast<std::size_t>(s) : static_cast<std::size_t>(s * channels + c);
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      return (data[index] - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const std::int16_t*>(data)[index] / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(reinterpret_cast<const std::int32_t*>(data)[index] / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(
          static_cast<double>(reinterpret_cast<const std::int64_t*>(data)[index]) /
          9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(data)[index];
    case AV_SAMPLE_FMT_DBL:
      return static_cast<float>(reinterpret_cast<const double*>(data)[index]);
    default:
      return 0;
  }
}

// Lossy decoders give a moment's samples only from the packets before it (a
// transform's overlap, MP3's bit reservoir, Opus's pre-roll), and some give
// nothing for the first packet after a seek: so a seek lands this far before
// the moment.
constexpr double kSeekLeadSeconds = 0.5;

// Stereo floats from one rate to another, for the parts of a file that
// change rate part way (Ogg streams chained end to end, ADTS or MP3 files
// joined), so that every part keeps its own length and pitch.
class Resampler {
 public:
  Resampler() = default;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  ~Resampler() { swr_free(&context_); }

  // Starts over from rate `from` to rate `to`; Drain() first keeps the tail.
  void Start(int from, int to) {
    swr_free(&context_);
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    int error = swr_alloc_set_opts2(&context_, &stereo, AV_SAMPLE_FMT_FLT, to, &stereo,
                                    AV_SAMPLE_FMT_FLT, from, 0, nullptr);
    if (error < 0 || (error = swr_init(context_)) < 0) {
      swr_free(&context_);
      throw std::runtime_error("cannot resample from " + std::to_string(from) + " to " +
                               std::to_string(to) + " Hz: " + AvError(error));
    }
  }

  // Converts `stereo` in place.
  void Convert(std::vector<float>& stereo) {
    if (!stereo.empty()) stereo = Run(stereo.data(), static_cast<int>(stereo.size() / 2));
  }

  // What the filter still holds, after which the resampler is done.
  std::vector<float> Drain() {
    std::vector<float> tail;
    if (context_) tail = Run(nullptr, 0);
    swr_free(&context_);
    return tail;
  }

 private:
  // The frames out for `frames` frames in; none in flushes the filter.
  std::vector<float> Run(const float* stereo, int frames) {
    std::vector<float> out(
        2 * static_cast<std::size_t>(std::max(swr_get_out_samples(context_, frames), 0)));
    const auto* input = reinterpret_cast<const std::uint8_t*>(stereo);
    auto* output = reinterpret_cast<std::uint8_t*>(out.data());
    const int done = swr_convert(context_, &output, static_cast<int>(out.size() / 2),
                                 stereo ? &input : nullptr, frames);
    if (done < 0) throw std::runtime_error("cannot resample: " + AvError(done));
    out.resize(2 * static_cast<std::size_t>(done));
    return out;
  }

  SwrContext* context_ = nullptr;
};

// Formats whose files name other files to be read in their place:
// playlists and lists of files to join.
bool NamesOtherFiles(const AVInputFormat& kind) {
  for (const char* name : {"concat", "dash", "hls", "imf"})
    if (std::strcmp(kind.name, name) == 0) return true;
  return false;
}

}  // namespace

struct FileReader::Decoder {
  std::string path;
  AVIOContext* input = nullptr;  // the file's bytes, opened here rather than by libavformat
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVStream* stream = nullptr;
  std::optional<StereoMix> mix;
  int rate = 0;      // the first part's, at which every part is handed out
  int partRate = 0;  // the rate of the part being decoded
  Resampler resampler;
  // A lossy decoder's complaint about one packet (the tag at the join of two
  // MP3 files, a damaged frame) passes, as in players; the first is kept in
  // case nothing decodes at all.
  bool lossless = false;
  int passedError = 0;
  bool decodedAny = false;
  std::int64_t gap = 0;        // the frames of packets passed over, to be given as silence
  std::vector<float> samples;  // the last decoded frame, interleaved
  std::vector<float> ready;    // its stereo mix
  std::size_t readyAt = 0;     // stereo samples of `ready` already handed out
  std::int64_t target = 0;     // the first frame to hand out
  std::int64_t next = 0;       // the file frame at ready[readyAt], once placed
  bool placed = true;          // false after a seek, until a frame's timestamp places it
  // The first frame's timestamp, where the file's first sample lies. An
  // encoder's delay that the decoder skips can put it after the stream's
  // stated start (7 ms for Opus in Matroska).
  std::optional<std::int64_t> origin;
  bool flushed = false;

  ~Decoder() {
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    avio_closep(&input);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }

  [[noreturn]] void Fail(const std::string& what, int code) const {
    throw std::runtime_error(what + " '" + path + "': " + AvError(code));
  }

  [[noreturn]] void FailDecoding(int code) const {
    const double seconds = static_cast<double>(std::max<std::int64_t>(next, target)) / rate;
    throw std::runtime_error("cannot decode '" + path + "' at " + Clock(seconds) + ": " +
                             AvError(code));
  }

  void Open(double startSeconds, bool (*interrupted)()) {
    av_log_set_level(AV_LOG_QUIET);  // the caller reports failures, in one line
    format = avformat_alloc_context();
    if (!format) throw std::bad_alloc();
    if (interrupted)
      format->interrupt_callback = {
          [](void* check) { return reinterpret_cast<bool (*)()>(check)() ? 1 : 0; },
          reinterpret_cast<void*>(interrupted)};
    // "file:" keeps a path from passing for a protocol; no other protocol is allowed.
    const std::string url = path == "-" ? "pipe:0" : "file:" + path;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file,pipe", 0);
    int error =
        avio_open2(&input, url.c_str(), AVIO_FLAG_READ, &format->interrupt_callback, &options);
    av_dict_free(&options);
    if (error < 0) Fail("cannot read", error);
    // The file named is the only one read. A file can name others to be read
    // in its place, and would otherwise have the tools render any file of
    // the user's that it names, its sound in a video's soundtrack: so lists
    // of files are refused, and whatever the format opens besides is held to
    // a protocol that none has, nested contexts taking it over.
    const AVInputFormat* kind = nullptr;
    if ((error = av_probe_input_buffer2(input, &kind, url.c_str(), nullptr, 0, 0)) < 0)
      Fail("cannot read", error);
    if (NamesOtherFiles(*kind))
      throw std::runtime_error("cannot read '" + path +
                               "': it is a list of other files to read (a playlist), which are "
                               "not followed; name one of them instead");
    format->pb = input;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    error = avformat_open_input(&format, url.c_str(), kind, &options);
    av_dict_free(&options);
    if (error < 0) Fail("cannot read", error);
    if ((error = avformat_find_stream_info(format, nullptr)) < 0) Fail("cannot read", error);
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0) throw std::runtime_error("'" + path + "' holds no audio that can be decoded");
    stream = format->streams[index];
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    codec = avcodec_alloc_context3(decoder);
    if (!codec) throw std::bad_alloc();
    if ((error = avcodec_parameters_to_context(codec, stream->codecpar)) < 0)
      Fail("cannot read", error);
    // With the packets' time base the decoder moves a frame's timestamp past
    // the samples it skips (Opus's pre-skip, which follows every seek), so
    // that after a seek the frames are placed where they sound.
    codec->pkt_timebase = stream->time_base;
    // A damaged frame of a lossless file is an error, not a gap: its users
    // expect every sample, and most such formats carry checksums to tell.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id);
    lossless = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS);
    if (lossless) codec->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK;
    if ((error = avcodec_open2(codec, decoder, nullptr)) < 0) Fail("cannot decode", error);
    if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels < 1)
      throw std::runtime_error("'" + path + "' holds no audio channel");
    rate = partRate = codec->sample_rate;
    target = std::llround(startSeconds * rate);
    // The first frame is decoded as ever: its timestamp tells where the file
    // starts.
    const std::int64_t lead = std::llround(kSeekLeadSeconds * rate);
    if (target <= lead || !format->pb || !(format->pb->seekable & AVIO_SEEKABLE_NORMAL) ||
        IsChainedOgg() || !DecodeMore() || !origin)
      return;
    const std::int64_t ts =
        *origin + av_rescale_q(target - lead, AVRational{1, rate}, stream->time_base);
    // Lands on or before ts; the next frame is placed by its timestamp, and
    // the frames up to the target are read and dropped.
    if (avformat_seek_file(format, stream->index, INT64_MIN, ts, ts, 0) < 0) return;
    avcodec_flush_buffers(codec);
    resampler.Drain();
    partRate = rate;
    gap = 0;
    flushed = false;
    placed = false;
    ready.clear();
    readyAt = 0;
  }

  // Whether a decoder's error is one to pass over.
  bool Passes(int error) {
    if (lossless || error != AVERROR_INVALIDDATA) return false;
    if (!passedError) passedError = error;
    return true;
  }

  // Ogg streams chained end to end each count time from 0, so a seek by time
  // may land in any of them: such a file is read up to the start instead. It
  // is chained where its last page belongs to another stream than its first
  // (a page names its stream by the serial number at bytes 14 to 17); pages
  // are at most 65307 bytes long.
  bool IsChainedOgg() const {
    if (std::strcmp(format->iformat->name, "ogg") != 0) return false;
    constexpr std::size_t kSerialEnd = 18, kLongestPage = 65307;
    std::ifstream file(path, std::ios::binary);
    std::string first(kSerialEnd, '\0');
    if (!file.read(first.data(), kSerialEnd) || first.compare(0, 4, "OggS") != 0) return false;
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0));
    const std::size_t from = size - std::min(size, kLongestPage + kSerialEnd);
    std::string tail(size - from, '\0');
    if (!file.seekg(static_cast<std::streamoff>(from)) ||
        !file.read(tail.data(), static_cast<std::streamsize>(tail.size())))
      return false;
    const std::size_t last = tail.rfind("OggS", tail.size() - kSerialEnd);
    return last != std::string::npos && tail.compare(last + 14, 4, first, 14, 4) != 0;
  }

  // Decodes the next frame into `ready`; false at the end of the audio.
  bool DecodeMore() {
    for (;;) {
      int error = avcodec_receive_frame(codec, frame);
      if (error == 0) {
        decodedAny = true;
        Mix();
        av_frame_unref(frame);
        return true;
      }
      if (error == AVERROR_EOF) {
        if (!decodedAny && passedError) FailDecoding(passedError);
        ready = resampler.Drain();
        Place(ready.size() / 2);
        return !ready.empty();
      }
      if (error != AVERROR(EAGAIN) && !Passes(error)) FailDecoding(error);
      error = av_read_frame(format, packet);
      if (error == AVERROR_EOF && !flushed) {
        flushed = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (error < 0) FailDecoding(error);
      if (packet->stream_index == stream->index) {
        error = avcodec_send_packet(codec, packet);
        // A packet passed over keeps its time, as players keep it, so that
        // the audio after it lies where a start there places it: up to a
        // second, more than a lossy packet holds, whatever a damaged one
        // states.
        if (error < 0 && Passes(error)) {
          gap += std::clamp<std::int64_t>(
              av_rescale_q(packet->duration, stream->time_base, AVRational{1, rate}), 0, rate);
          error = 0;
        }
      }
      av_packet_unref(packet);
      if (error < 0) FailDecoding(error);
    }
  }

  void Mix() {
    const int channels = frame->ch_layout.nb_channels;
    if (!mix || channels != mix->Channels()) mix = MixFor(frame->ch_layout);
    const std::int64_t pts = frame->best_effort_timestamp;
    if (!origin && pts != AV_NOPTS_VALUE) origin = pts;
    if (!placed) {
      if (pts == AV_NOPTS_VALUE)
        throw std::runtime_error("cannot seek in '" + path + "': its audio has no timestamps");
      next = av_rescale_q(pts - *origin, stream->time_base, AVRational{1, rate});
      placed = true;
    }
    const int count = frame->nb_samples;
    samples.resize(static_cast<std::size_t>(count * channels));
    for (int s = 0; s < count; ++s)
      for (int c = 0; c < channels; ++c)
        samples[static_cast<std::size_t>(s * channels + c)] = SampleOf(*frame, c, s);
    ready.resize(2 * static_cast<std::size_t>(count));
    mix->Mix(samples, ready);
    // A part at another rate is resampled to the first part's; what the
    // filter holds of the part before is handed out first.
    const int from = frame->sample_rate > 0 ? frame->sample_rate : rate;
    std::vector<float> tail;
    if (from != partRate) {
      tail = resampler.Drain();
      if (from != rate) resampler.Start(from, rate);
      partRate = from;
    }
    if (from != rate) resampler.Convert(ready);
    ready.insert(ready.begin(), 2 * static_cast<std::size_t>(gap), 0.0f);
    ready.insert(ready.begin(), tail.begin(), tail.end());
    gap = 0;
    Place(ready.size() / 2);
  }

  // Drops what lies before the target (after a seek, or with no seek at
  // all) of the `frames` frames now ready.
  void Place(std::size_t frames) {
    const std::int64_t drop =
        std::clamp<std::int64_t>(target - next, 0, static_cast<std::int64_t>(frames));
    readyAt = 2 * static_cast<std::size_t>(drop);
    next += drop;
  }
};

FileReader::FileReader(const std::string& path, double startSeconds, bool (*interrupted)())
    : decoder_(std::make_unique<Decoder>()) {
  decoder_->path = path;
  if (!decoder_->packet || !decoder_->frame) throw std::bad_alloc();
  decoder_->Open(startSeconds, interrupted);
}

FileReader::~FileReader() = default;

int FileReader::SampleRate() const { return decoder_->rate; }

double FileReader::StatedSeconds() const {
  const AVFormatContext* format = decoder_->format;
  return format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
}

std::size_t FileReader::Read(std::span<float> stereo) {
  Decoder& d = *decoder_;
  std::size_t done = 0;
  while (done < stereo.size()) {
    if (d.readyAt == d.ready.size()) {
      d.ready.clear();
      d.readyAt = 0;
      if (!d.DecodeMore()) break;
      continue;
    }
    const std::size_t n = std::min(stereo.size() - done, d.ready.size() - d.readyAt);
    std::copy_n(d.ready.begin() + static_cast<std::ptrdiff_t>(d.readyAt), n,
                stereo.begin() + static_cast<std::ptrdiff_t>(done));
    d.readyAt += n;
    d.next += static_cast<std::int64_t>(n / 2);
    done += n;
  }
  return done / 2;
}

MemoryReader::MemoryReader(const Audio& audio, std::int64_t firstFrame)
    : audio_(audio), next_(std::max<std::int64_t>(firstFrame, 0)) {}

std::size_t MemoryReader::Read(std::span<float> stereo) {
  const std::int64_t frames = std::clamp<std::int64_t>(
      audio_.Frames() - next_, 0, static_cast<std::int64_t>(stereo.size() / 2));
  std::copy_n(audio_.stereo.begin() + 2 * next_, 2 * frames, stereo.begin());
  next_ += frames;
  return static_cast<std::size_t>(frames);
}

AudioWindow::AudioWindow(StereoReader& reader, std::int64_t firstFrame)
    : reader_(reader), first_(firstFrame), origin_(firstFrame) {}

void AudioWindow::ReadUpTo(std::int64_t end) {
  while (!ended_ && origin_ + Held() < end) {
    const std::size_t held = stereo_.size();
    stereo_.resize(held + 2 * kReadFrames);
    const std::size_t frames = reader_.Read(std::span(stereo_).subspan(held));
    stereo_.resize(held + 2 * frames);
    ended_ = frames < kReadFrames;
  }
}

void AudioWindow::Copy(std::int64_t frame, std::span<float> out) {
  const auto count = static_cast<std::int64_t>(out.size() / 2);
  ReadUpTo(frame + count);
  std::fill(out.begin(), out.end(), 0.0f);
  const std::int64_t from = std::clamp<std::int64_t>(frame, origin_, origin_ + Held());
  const std::int64_t to = std::clamp<std::int64_t>(frame + count, origin_, origin_ + Held());
  if (to > from)
    std::copy(stereo_.begin() + 2 * (from - origin_), stereo_.begin() + 2 * (to - origin_),
              out.begin() + 2 * (from - frame));
}

AudioBlock AudioWindow::BlockAt(std::int64_t frame) {
  std::array<float, 2 * kSamplesPerChannel> stereo;
  Copy(frame, stereo);
  return BlockOf(stereo);
}

void AudioWindow::Forget(std::int64_t frame) {
  const std::int64_t drop = std::clamp<std::int64_t>(frame - origin_, 0, Held());
  // Dropped once they are half of what is held, so that each frame's copy is
  // moved a bounded number of times.
  if (2 * drop < Held()) return;
  stereo_.erase(stereo_.begin(), stereo_.begin() + 2 * drop);
  origin_ += drop;
}

bool AudioWindow::EndsBefore(std::int64_t frame) {
  ReadUpTo(frame + 1);
  return origin_ + Held() <= frame;
}

}  // namespace vrem::host
