// Video with its sound, encoded in this process. The render thread draws a
// frame and converts it to YUV (swscale, in slices on all cores); an encoder
// thread feeds the encoders and the muxer, so that drawing overlaps encoding.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "tools/render/guard.h"
#include "tools/render/output.h"

namespace vrem::render {

namespace {

using Clock = std::chrono::steady_clock;

struct Container {
  const char* name;  // extension and --format name
  const char* muxer;
  const char* video;
  const char* audio;
};

// H.264 and AAC play everywhere; WebM allows only VP8/VP9 with Opus/Vorbis.
constexpr Container kContainers[] = {
    {"mp4", "mp4", "libx264", "aac"},      {"mov", "mov", "libx264", "aac"},
    {"mkv", "matroska", "libx264", "aac"}, {"webm", "webm", "libvpx-vp9", "libopus"},
    {"ts", "mpegts", "libx264", "aac"},
};

const Container* ContainerNamed(const std::string& name) {
  for (const Container& c : kContainers)
    if (name == c.name) return &c;
  return nullptr;
}

// libav's own words for the last error, which say more than its error codes
// ("width not divisible by 2"); everything else it logs stays quiet.
std::mutex logLock;
std::string lastLogError;

void KeepErrors(void* context, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 0;  // no "[libx264 @ 0x...]"
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  text.erase(0, text.find_first_not_of(' '));
  const std::lock_guard lock(logLock);
  lastLogError = text;
}

// The encoder a container needs, or the reason it cannot be written here.
const AVCodec* EncoderNamed(const char* encoder, const Container& container) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec)
    throw std::runtime_error(std::string("this system's libavcodec has no ") + encoder +
                             " encoder, which ." + container.name + " needs");
  return codec;
}

std::runtime_error EncodeFailure(const std::string& what, int code) {
  std::string detail;
  {
    const std::lock_guard lock(logLock);
    detail.swap(lastLogError);
  }
  return std::runtime_error(what + ": " + (detail.empty() ? host::AvError(code) : detail));
}

// Standard output or a named pipe, written only as fast as its reader takes
// it: a reader that stops reading for longer than the stall limit fails the
// render.
struct PipeOutput {
  int descriptor;
  double stallSeconds;
  bool stalled = false;
};

int WritePipe(void* opaque, std::uint8_t* data, int size) {
  auto& out = *static_cast<PipeOutput*>(opaque);
  const auto limit = std::chrono::duration<double>(out.stallSeconds);
  auto lastProgress = Clock::now();
  for (int done = 0; done < size;) {
    if (Stopped()) return AVERROR_EXIT;
    pollfd ready{out.descriptor, POLLOUT, 0};
    if (poll(&ready, 1, 100) <= 0) {
      if (Clock::now() - lastProgress > limit) return out.stalled = true, AVERROR(ETIMEDOUT);
      continue;
    }
    if (ready.revents & (POLLERR | POLLHUP)) return AVERROR(EPIPE);
    // POLLOUT promises room for PIPE_BUF bytes: no larger write can block.
    const ssize_t n = write(out.descriptor, data + done,
                            static_cast<std::size_t>(std::min(size - done, PIPE_BUF)));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return AVERROR(errno);
    done += static_cast<int>(n);
    lastProgress = Clock::now();
  }
  return size;
}

int InterruptRequested(void*) { return Stopped() ? 1 : 0; }

// Runs one job on every band of a frame at once: the caller takes band 0,
// a thread of its own each of the others.
class BandPool {
 public:
  BandPool(int bands, std::function<void(int)> job) : job_(std::move(job)) {
    for (int band = 1; band < bands; ++band) threads_.emplace_back([this, band] { Serve(band); });
  }
  ~BandPool() {
    {
      const std::lock_guard lock(lock_);
      quit_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  void Run() {
    {
      const std::lock_guard lock(lock_);
      ++generation_;
      pending_ = static_cast<int>(threads_.size());
    }
    start_.notify_all();
    job_(0);
    std::unique_lock lock(lock_);
    finished_.wait(lock, [&] { return pending_ == 0; });
  }

 private:
  void Serve(int band) {
    int seen = 0;
    for (;;) {
      {
        std::unique_lock lock(lock_);
        start_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
      }
      job_(band);
      const std::lock_guard lock(lock_);
      if (--pending_ == 0) finished_.notify_one();
    }
  }

  std::function<void(int)> job_;
  std::mutex lock_;
  std::condition_variable start_, finished_;
  int generation_ = 0, pending_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

// One frame's worth for the encoder thread: a converted picture and the
// stretch of sound that plays while it shows; no picture at the end.
struct Item {
  AVFrame* picture = nullptr;
  std::vector<float> sound;
};

class VideoEncoder : public FrameSink {
 public:
  explicit VideoEncoder(const OutputPlan& plan);
  ~VideoEncoder() override;
  void Add(std::int64_t index, const host::Image& frame) override;
  void Finish(std::int64_t frames) override;

 private:
  void OpenVideoStream(const Container& container);
  void OpenAudioStream(const Container& container);
  void OpenConverters();
  void ConvertBand(int band);
  void Subsample(int firstRow, int endRow) const;
  std::vector<float> SoundUpTo(std::int64_t videoFrames);
  void Push(Item item);
  void WaitFor(const std::function<bool()>& done, const char* what);
  void EncoderThread();
  void EncodeVideo(AVFrame* picture);
  void EncodeAudio(const std::vector<float>& sound, bool last);
  void Drain(AVCodecContext* codec, AVStream* stream);
  void Open();
  void Release();

  OutputPlan plan_;
  std::optional<Temporary> temporary_;
  PipeOutput pipe_{-1, 0};
  bool stream_ = false;  // written as a stream: to standard output or a named pipe
  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  // RGB to YUV in bands of even rows, each with its own converter.
  std::vector<SwsContext*> converters_;
  std::vector<int> bandRows_;  // the first row of each band, and the end
  std::optional<BandPool> bands_;
  const host::Image* source_ = nullptr;  // what the bands convert
  AVFrame* target_ = nullptr;            // and where to
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVPacket* packet_ = av_packet_alloc();
  AVFrame* sound_ = av_frame_alloc();
  std::int64_t audioPts_ = 0;
  std::int64_t soundSent_ = 0;            // input frames handed to the encoder thread
  host::Image padded_;                    // an odd-sized frame, padded to even for 4:2:0
  std::vector<std::uint8_t> fullChroma_;  // Cb then Cr at full resolution, before 4:2:0

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::vector<AVFrame*> spare_;  // pictures back from the encoder, for reuse
  Clock::time_point progress_ = Clock::now();
  std::string error_;
  bool done_ = false, abort_ = false;
  std::thread thread_;
};

constexpr std::size_t kQueueDepth = 3;

// The libav objects are plain pointers, which no member destructor frees:
// whatever is opened before a failure is released before it is thrown on.
VideoEncoder::VideoEncoder(const OutputPlan& plan) : plan_(plan) {
  try {
    Open();
  } catch (...) {
    Release();
    throw;
  }
}

void VideoEncoder::Open() {
  av_log_set_callback(KeepErrors);
  av_log_set_level(AV_LOG_ERROR);
  if (!packet_ || !sound_) throw std::bad_alloc();
  const Container& container = *ContainerNamed(plan_.format);
  if (plan_.path != "-") temporary_.emplace(plan_.path, false);
  stream_ = !temporary_ || temporary_->IsPipe();
  int error = avformat_alloc_output_context2(&format_, nullptr, container.muxer, nullptr);
  if (error < 0) throw EncodeFailure("cannot write " + std::string(container.muxer), error);
  format_->interrupt_callback = {InterruptRequested, nullptr};
  OpenVideoStream(container);
  if (plan_.audio) OpenAudioStream(container);

  AVDictionary* options = nullptr;
  if (stream_) {
    pipe_ = {temporary_ ? temporary_->TakeDescriptor() : STDOUT_FILENO, plan_.stallSeconds};
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (buffer)
      format_->pb = avio_alloc_context(buffer, kBufferSize, 1, &pipe_, nullptr, WritePipe, nullptr);
    if (!format_->pb) {
      av_free(buffer);  // the context owns the buffer only once it exists
      throw std::bad_alloc();
    }
    format_->pb->seekable = 0;
    // A stream that cannot seek back gets its index in fragments as it goes.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  } else {
    const std::string file = "file:" + temporary_->path();
    format_->url = av_strdup(file.c_str());
    if ((error = avio_open2(&format_->pb, file.c_str(), AVIO_FLAG_WRITE,
                            &format_->interrupt_callback, nullptr)) < 0)
      throw EncodeFailure("cannot write '" + plan_.path + "'", error);
    // The index up front, so that players start before the whole file is there.
    av_dict_set(&options, "movflags", "+faststart", 0);
  }
  error = avformat_write_header(format_, &options);
  av_dict_free(&options);
  if (error < 0) throw EncodeFailure("cannot write '" + plan_.path + "'", error);
  thread_ = std::thread(&VideoEncoder::EncoderThread, this);
}

void VideoEncoder::OpenVideoStream(const Container& container) {
  const AVCodec* codec = EncoderNamed(container.video, container);
  video_ = avcodec_alloc_context3(codec);
  if (!video_) throw std::bad_alloc();
  const bool subsampled = !plan_.chroma444;
  video_->width = subsampled ? (plan_.width + 1) / 2 * 2 : plan_.width;
  video_->height = subsampled ? (plan_.height + 1) / 2 * 2 : plan_.height;
  const AVRational rate = av_d2q(plan_.rate, 100000);
  video_->framerate = rate;
  video_->time_base = av_inv_q(rate);
  video_->pix_fmt = subsampled ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
  // RGB becomes YUV by the BT.709 matrix in limited range, and the stream
  // says so, so that players turn it back by the same matrix.
  video_->colorspace = AVCOL_SPC_BT709;
  video_->color_primaries = AVCOL_PRI_BT709;
  video_->color_trc = AVCOL_TRC_BT709;
  video_->color_range = AVCOL_RANGE_MPEG;
  video_->thread_count = 0;  // the encoder's own choice, as ffmpeg makes it
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  const bool vpx = std::strncmp(container.video, "libvpx", 6) == 0;
  // libx264 would quietly take anything above its top for its top.
  if (!vpx && plan_.crf > 51) throw UsageError("--crf for H.264 is 0 to 51");
  if (vpx && !plan_.preset.empty())
    throw UsageError("--preset is for H.264; ." + std::string(container.name) +
                     " takes --crf only");
  AVDictionary* options = nullptr;
  if (vpx) {
    // Constant quality, at a speed that keeps up with the render.
    av_dict_set_int(&options, "crf", plan_.crf >= 0 ? plan_.crf : 32, 0);
    av_dict_set(&options, "b", "0", 0);
    av_dict_set(&options, "deadline", "realtime", 0);
    av_dict_set(&options, "cpu-used", "8", 0);
    av_dict_set(&options, "row-mt", "1", 0);
  } else if (plan_.crf >= 0) {
    av_dict_set_int(&options, "crf", plan_.crf, 0);
  }
  if (!plan_.preset.empty()) av_dict_set(&options, "preset", plan_.preset.c_str(), 0);
  const int error = avcodec_open2(video_, codec, &options);
  av_dict_free(&options);
  if (error < 0)
    throw EncodeFailure("cannot encode " + std::to_string(plan_.width) + "x" +
                            std::to_string(plan_.height) + " with " + container.video,
                        error);
  videoStream_ = avformat_new_stream(format_, nullptr);
  if (!videoStream_) throw std::bad_alloc();
  videoStream_->time_base = video_->time_base;
  videoStream_->avg_frame_rate = rate;
  avcodec_parameters_from_context(videoStream_->codecpar, video_);

  OpenConverters();
}

void VideoEncoder::OpenConverters() {
  // A few bands are enough to keep up with the encoder; more only take its cores.
  const int count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 4, 1,
                               std::clamp(video_->height / 16, 1, 4));
  for (int band = 0; band <= count; ++band)
    bandRows_.push_back(video_->height / 2 * band / count * 2);
  bandRows_.back() = video_->height;
  fullChroma_.resize(
      plan_.chroma444 ? 0 : 2 * static_cast<std::size_t>(video_->width) * video_->height);
  for (int band = 0; band < count; ++band) {
    SwsContext* converter = sws_alloc_context();
    if (!converter) throw std::bad_alloc();
    converters_.push_back(converter);
    av_opt_set_int(converter, "srcw", video_->width, 0);
    av_opt_set_int(converter, "srch", bandRows_[band + 1] - bandRows_[band], 0);
    // 0x00RRGGBB words are B, G, R, 0 bytes in memory.
    av_opt_set_pixel_fmt(converter, "src_format", AV_PIX_FMT_BGR0, 0);
    av_opt_set_int(converter, "dstw", video_->width, 0);
    av_opt_set_int(converter, "dsth", bandRows_[band + 1] - bandRows_[band], 0);
    // Always 4:4:4 first: 4:2:0 takes its chroma from that (see Subsample).
    av_opt_set_pixel_fmt(converter, "dst_format", AV_PIX_FMT_YUV444P, 0);
    av_opt_set_int(converter, "sws_flags", SWS_BILINEAR, 0);
    if (sws_init_context(converter, nullptr, nullptr) < 0)
      throw std::runtime_error("cannot convert frames to YUV");
    sws_setColorspaceDetails(converter, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  }
  bands_.emplace(count, [this](int band) { ConvertBand(band); });
}

void VideoEncoder::ConvertBand(int band) {
  const int first = bandRows_[band], end = bandRows_[band + 1];
  const int width = video_->width;
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(
      source_->pixels.data() + static_cast<std::size_t>(first) * width);
  const int stride = 4 * width;
  std::uint8_t* planes[3];
  int strides[3];
  for (int c = 0; c < 3; ++c) {
    const bool full = c == 0 || plan_.chroma444;
    strides[c] = full ? target_->linesize[c] : width;
    std::uint8_t* base =
        full ? target_->data[c]
             : fullChroma_.data() + static_cast<std::size_t>(c - 1) * width * video_->height;
    planes[c] = base + static_cast<std::ptrdiff_t>(first) * strides[c];
  }
  sws_scale(converters_[band], &pixels, &stride, 0, end - first, planes, strides);
  if (!plan_.chroma444) Subsample(first, end);
}

void VideoEncoder::OpenAudioStream(const Container& container) {
  const AVCodec* codec = EncoderNamed(container.audio, container);
  audio_ = avcodec_alloc_context3(codec);
  if (!audio_) throw std::bad_alloc();
  audio_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  // The file's own rate where the encoder takes it, else the nearest above
  // (Opus takes 48 kHz and a few below).
  int rate = plan_.sampleRate;
  if (codec->supported_samplerates) {
    int above = 0, below = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
      if (*r >= plan_.sampleRate && (above == 0 || *r < above)) above = *r;
      if (*r<plan_.sampleRate&& * r> below) below = *r;
    }
    rate = above != 0 ? above : below;
  }
  audio_->sample_rate = rate;
  audio_->time_base = AVRational{1, rate};
  av_channel_layout_default(&audio_->ch_layout, 2);
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int error = avcodec_open2(audio_, codec, nullptr);
  if (error < 0)
    throw EncodeFailure(std::string("cannot encode sound with ") + container.audio, error);
  audioStream_ = avformat_new_stream(format_, nullptr);
  if (!audioStream_) throw std::bad_alloc();
  audioStream_->time_base = audio_->time_base;
  avcodec_parameters_from_context(audioStream_->codecpar, audio_);

  AVChannelLayout stereo{};
  av_channel_layout_default(&stereo, 2);
  error = swr_alloc_set_opts2(&resampler_, &audio_->ch_layout, audio_->sample_fmt, rate, &stereo,
                              AV_SAMPLE_FMT_FLT, plan_.sampleRate, 0, nullptr);
  if (error < 0 || (error = swr_init(resampler_)) < 0)
    throw EncodeFailure("cannot convert the sound for " + std::string(container.audio), error);
  fifo_ = av_audio_fifo_alloc(audio_->sample_fmt, 2, 4096);
  if (!fifo_) throw std::bad_alloc();
}

VideoEncoder::~VideoEncoder() {
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(lock_);
      abort_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Release();
}

void VideoEncoder::Release() {
  for (Item& item : queue_) av_frame_free(&item.picture);
  for (AVFrame*& picture : spare_) av_frame_free(&picture);
  if (format_ && format_->pb) {
    if (stream_) {
      av_freep(&format_->pb->buffer);
      avio_context_free(&format_->pb);
    } else {
      avio_closep(&format_->pb);
    }
  }
  avformat_free_context(format_);
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  bands_.reset();
  for (SwsContext* converter : converters_) sws_freeContext(converter);
  swr_free(&resampler_);
  if (stream_ && temporary_ && pipe_.descriptor >= 0) close(pipe_.descriptor);  // a named pipe's
  stream_ = false;
  if (fifo_) av_audio_fifo_free(fifo_);
  av_packet_free(&packet_);
  av_frame_free(&sound_);
}

std::vector<float> VideoEncoder::SoundUpTo(std::int64_t videoFrames) {
  if (!plan_.audio) return {};
  const std::int64_t end =
      std::llround(static_cast<double>(videoFrames) / plan_.rate * plan_.sampleRate);
  std::vector<float> sound(2 * static_cast<std::size_t>(end - soundSent_));
  plan_.audio->Copy(plan_.firstAudioFrame + soundSent_, sound);
  soundSent_ = end;
  return sound;
}

void VideoEncoder::WaitFor(const std::function<bool()>& done, const char* what) {
  std::unique_lock lock(lock_);
  // A second longer than a write to standard output may wait, so that a
  // stalled reader is reported as such.
  const auto limit = std::chrono::duration<double>(plan_.stallSeconds + 1);
  while (!done()) {
    if (!error_.empty()) throw std::runtime_error(error_);
    lock.unlock();
    ThrowIfStopped();
    lock.lock();
    if (Clock::now() - progress_ > std::chrono::duration_cast<Clock::duration>(limit)) {
      // The encoder thread cannot be joined; its output goes with the process.
      std::fprintf(stderr, "vrem-render: the encoder stalled while %s '%s' (nothing for %g s)\n",
                   what, plan_.path.c_str(), plan_.stallSeconds);
      RemoveTemporaries();
      std::_Exit(1);
    }
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  if (!error_.empty()) throw std::runtime_error(error_);
}

void VideoEncoder::Push(Item item) {
  {
    const std::lock_guard lock(lock_);
    queue_.push_back(std::move(item));
  }
  changed_.notify_all();
}

void VideoEncoder::Add(std::int64_t index, const host::Image& frame) {
  WaitFor([&] { return queue_.size() < kQueueDepth; }, "encoding");
  // Before a picture is taken, which a decoding error would otherwise leave
  // in no one's hands.
  std::vector<float> sound = SoundUpTo(index + 1);
  AVFrame* picture = nullptr;
  {
    const std::lock_guard lock(lock_);
    if (!spare_.empty()) picture = spare_.back(), spare_.pop_back();
  }
  if (!picture) {
    picture = av_frame_alloc();
    if (!picture) throw std::bad_alloc();
    picture->format = video_->pix_fmt;
    picture->width = video_->width;
    picture->height = video_->height;
    if (av_frame_get_buffer(picture, 0) < 0) {
      av_frame_free(&picture);
      throw std::bad_alloc();
    }
  }
  const host::Image* source = &frame;
  if (frame.width != video_->width || frame.height != video_->height) {
    // Padded with black, the colour of the frame's own background.
    if (padded_.width == 0) padded_ = host::Image(video_->width, video_->height);
    for (int y = 0; y < frame.height; ++y)
      std::copy_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(y) * frame.width, frame.width,
                  &padded_.At(0, y));
    source = &padded_;
  }
  source_ = source;
  target_ = picture;
  bands_->Run();
  picture->pts = index;
  Push({picture, std::move(sound)});
}

// Each 2x2 block's chroma is the average of its four, weighted by their
// brightness. A plain average would mix the trace with the black beside it,
// and every row of a 3-pixel trace lies next to a block so mixed: players
// would show it washed out by a tenth. Weighted, the trace keeps its colour,
// and black, whose chroma barely shows, takes the trace's.
void VideoEncoder::Subsample(int firstRow, int endRow) const {
  const int width = video_->width;
  const std::size_t plane = static_cast<std::size_t>(width) * video_->height;
  for (int y = firstRow / 2; y < endRow / 2; ++y) {
    const std::uint8_t* l0 =
        target_->data[0] + static_cast<std::ptrdiff_t>(2 * y) * target_->linesize[0];
    const std::uint8_t* l1 = l0 + target_->linesize[0];
    const std::uint8_t* b0 = fullChroma_.data() + static_cast<std::size_t>(2 * y) * width;
    const std::uint8_t* r0 = b0 + plane;
    std::uint8_t* cb = target_->data[1] + static_cast<std::ptrdiff_t>(y) * target_->linesize[1];
    std::uint8_t* cr = target_->data[2] + static_cast<std::ptrdiff_t>(y) * target_->linesize[2];
    for (int x = 0, a = 0; x < width / 2; ++x, a += 2) {
      const int b = a + 1, c = a + width, d = c + 1;
      if (l0[a] == l0[b] && l0[a] == l1[a] && l0[a] == l1[b]) {  // flat: a plain average
        cb[x] = static_cast<std::uint8_t>((b0[a] + b0[b] + b0[c] + b0[d] + 2) >> 2);
        cr[x] = static_cast<std::uint8_t>((r0[a] + r0[b] + r0[c] + r0[d] + 2) >> 2);
        continue;
      }
      // Limited-range luma starts at 16: black weighs 1, full white 220.
      const int w0 = std::max(1, l0[a] - 15), w1 = std::max(1, l0[b] - 15);
      const int w2 = std::max(1, l1[a] - 15), w3 = std::max(1, l1[b] - 15);
      const int sum = w0 + w1 + w2 + w3;
      cb[x] = static_cast<std::uint8_t>(
          (w0 * b0[a] + w1 * b0[b] + w2 * b0[c] + w3 * b0[d] + sum / 2) / sum);
      cr[x] = static_cast<std::uint8_t>(
          (w0 * r0[a] + w1 * r0[b] + w2 * r0[c] + w3 * r0[d] + sum / 2) / sum);
    }
  }
}

void VideoEncoder::Finish(std::int64_t) {
  Push({nullptr, {}});
  WaitFor([&] { return done_; }, "finishing");
  if (stream_) {
    avio_flush(format_->pb);
  } else {
    avio_closep(&format_->pb);
  }
  if (temporary_) temporary_->Commit();
}

void VideoEncoder::EncoderThread() {
  try {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return abort_ || !queue_.empty(); });
        if (abort_) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      changed_.notify_all();
      if (!item.picture) break;
      try {
        EncodeVideo(item.picture);
        EncodeAudio(item.sound, false);
      } catch (...) {
        const std::lock_guard lock(lock_);
        spare_.push_back(item.picture);  // freed with the spares
        throw;
      }
      const std::lock_guard lock(lock_);
      spare_.push_back(item.picture);
      progress_ = Clock::now();
    }
    EncodeVideo(nullptr);
    EncodeAudio({}, true);
    const int error = av_write_trailer(format_);
    if (error < 0) throw EncodeFailure("cannot write '" + plan_.path + "'", error);
    const std::lock_guard lock(lock_);
    done_ = true;
  } catch (const std::exception& failure) {
    const std::lock_guard lock(lock_);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g s", plan_.stallSeconds);
    const std::string reader = temporary_ ? "'" + plan_.path + "'" : "standard output";
    error_ =
        pipe_.stalled ? "the reader of " + reader + " took nothing for " + seconds : failure.what();
  }
  changed_.notify_all();
}

void VideoEncoder::EncodeVideo(AVFrame* picture) {
  const int error = avcodec_send_frame(video_, picture);
  if (error < 0) throw EncodeFailure("cannot encode '" + plan_.path + "'", error);
  Drain(video_, videoStream_);
}

void VideoEncoder::EncodeAudio(const std::vector<float>& sound, bool last) {
  if (!audio_) return;
  const auto* input = reinterpret_cast<const std::uint8_t*>(sound.data());
  const int inFrames = static_cast<int>(sound.size() / 2);
  const int room = swr_get_out_samples(resampler_, inFrames);
  if (room > 0) {
    std::vector<std::uint8_t*> planes(2);
    if (av_samples_alloc(planes.data(), nullptr, 2, room, audio_->sample_fmt, 0) < 0)
      throw std::bad_alloc();
    const int out =
        swr_convert(resampler_, planes.data(), room, last ? nullptr : &input, last ? 0 : inFrames);
    if (out > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes.data()), out);
    av_freep(&planes[0]);
  }
  const int size = audio_->frame_size > 0 ? audio_->frame_size : 1024;
  const bool smallLast = audio_->codec->capabilities &
                         (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  while (av_audio_fifo_size(fifo_) >= size || (last && av_audio_fifo_size(fifo_) > 0)) {
    const int count = std::min(size, av_audio_fifo_size(fifo_));
    av_frame_unref(sound_);
    sound_->format = audio_->sample_fmt;
    sound_->sample_rate = audio_->sample_rate;
    av_channel_layout_copy(&sound_->ch_layout, &audio_->ch_layout);
    sound_->nb_samples = smallLast ? count : size;
    if (av_frame_get_buffer(sound_, 0) < 0) throw std::bad_alloc();
    av_samples_set_silence(sound_->extended_data, 0, sound_->nb_samples, 2, audio_->sample_fmt);
    av_audio_fifo_read(fifo_, reinterpret_cast<void**>(sound_->extended_data), count);
    sound_->pts = audioPts_;
    audioPts_ += sound_->nb_samples;
    const int error = avcodec_send_frame(audio_, sound_);
    if (error < 0) throw EncodeFailure("cannot encode the sound of '" + plan_.path + "'", error);
    Drain(audio_, audioStream_);
  }
  if (last) {
    avcodec_send_frame(audio_, nullptr);
    Drain(audio_, audioStream_);
  }
}

void VideoEncoder::Drain(AVCodecContext* codec, AVStream* stream) {
  for (;;) {
    int error = avcodec_receive_packet(codec, packet_);
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    if (error < 0) throw EncodeFailure("cannot encode '" + plan_.path + "'", error);
    av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    error = av_interleaved_write_frame(format_, packet_);
    if (error < 0) throw EncodeFailure("cannot write '" + plan_.path + "'", error);
  }
}

}  // namespace

std::string VideoFormatNames() {
  std::string names;
  for (const Container& c : kContainers) names += std::string(names.empty() ? "" : ", ") + c.name;
  return names;
}

bool IsVideoFormat(const std::string& name) { return ContainerNamed(name) != nullptr; }

std::unique_ptr<FrameSink> OpenVideo(const OutputPlan& plan) {
  return std::make_unique<VideoEncoder>(plan);
}

}  // namespace vrem::render
