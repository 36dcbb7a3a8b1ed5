// vrem on a canvas: the plug-in's core as WebAssembly, drawing the same pixels
// as the native module for the same audio blocks and times.
//
//   const vis = await createVisualizer(canvas, { maxFps: 100, movingBackground: false });
//   vis.connectAudio(node);  // any Web Audio node; 512 samples per channel each frame
//   vis.start();             // one host call per animation frame, at the page's clock
//
// Each visualiser is one instance of the module: its own state and settings.
// The canvas's backing store follows its CSS size times devicePixelRatio.
import createVremCore from './vrem-core.js';

const kSamples = 512;

// Compiled once per page, instantiated once per visualiser. Fetched as bytes,
// so that a server need not know the WebAssembly MIME type; a failed fetch
// is tried again by the next visualiser.
let compiledCore;
function compileCore() {
  compiledCore ??= fetch(new URL('./vrem-core.wasm', import.meta.url))
    .then((response) => {
      if (!response.ok) throw new Error(`vrem: ${response.url}: HTTP ${response.status}`);
      return response.arrayBuffer();
    })
    .then((bytes) => WebAssembly.compile(bytes))
    .catch((error) => {
      compiledCore = undefined;
      throw error;
    });
  return compiledCore;
}

async function instantiateCore() {
  const module = await compileCore();
  return new Promise((resolve, reject) => {
    createVremCore({
      instantiateWasm(imports, receiveInstance) {
        WebAssembly.instantiate(module, imports).then((instance) => receiveInstance(instance, module), reject);
        return {};
      },
    }).then(resolve, reject);
  });
}

// An option as the module's settings read it: a number becomes its 32-bit
// integer, as a settings file's digits do; true and false are 1 and 0.
function settingValue(name, value) {
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (typeof value !== 'number' || Number.isNaN(value)) {
    throw new TypeError(`vrem: option ${name} must be a number or a boolean, not ${value}`);
  }
  if (value === Infinity) return 0x7fffffff;
  if (value === -Infinity) return -0x80000000;
  return value | 0;
}

class Visualizer {
  #core;
  #canvas;
  #context2d;
  #options = {};
  #width = -1;
  #height = -1;
  #cssSize;
  #image = null;
  #samples;
  #floatSamples;
  #analysers = null;
  #disconnect = null;
  #animationFrame = 0;
  #resizeObserver;

  constructor(core, canvas, options) {
    this.#core = core;
    this.#canvas = canvas;
    this.#context2d = canvas.getContext('2d', { alpha: false });
    if (!this.#context2d) throw new Error('vrem: the canvas has no 2d context');
    const { width, height } = canvas.getBoundingClientRect();
    this.#cssSize = [width, height];
    this.#resizeObserver = new ResizeObserver(([entry]) => {
      const box = entry.contentBoxSize?.[0];
      this.#cssSize = box ? [box.inlineSize, box.blockSize] : [entry.contentRect.width, entry.contentRect.height];
    });
    this.#resizeObserver.observe(canvas);
    this.setOptions(options);
  }

  // Replaces the given options, keeping the others; an option set to
  // undefined goes back to its default (maxFps 100, movingBackground off).
  // maxFps above 1000 lifts the cap; 0 or less counts as 1.
  setOptions(options = {}) {
    const next = { ...this.#options, ...options };
    const maxFps = next.maxFps === undefined ? 0 : settingValue('maxFps', next.maxFps);
    const drift =
      next.movingBackground === undefined ? 0 : settingValue('movingBackground', next.movingBackground);
    this.#core._vrem_load_options(+(next.maxFps !== undefined), maxFps,
      +(next.movingBackground !== undefined), drift);
    this.#options = next;
  }

  get options() {
    return { ...this.#options };
  }

  // Shows `node`'s output from the next frame on: stereo as it is, mono in
  // both channels, more channels mixed down to two. null disconnects.
  connectAudio(node) {
    this.#disconnect?.();
    this.#disconnect = null;
    this.#analysers = null;
    if (!node) return;
    const context = node.context;
    const stereo = new GainNode(context, {
      channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers',
    });
    const splitter = new ChannelSplitterNode(context, { numberOfOutputs: 2 });
    const analysers = [0, 1].map(() => new AnalyserNode(context, { fftSize: kSamples }));
    node.connect(stereo);
    stereo.connect(splitter);
    analysers.forEach((analyser, channel) => splitter.connect(analyser, channel));
    this.#analysers = analysers;
    this.#disconnect = () => {
      node.disconnect(stereo);
      stereo.disconnect();
      splitter.disconnect();
    };
  }

  // One host call per animation frame; the frame-rate cap sees the frame's
  // timestamp. Without a connected node the trace is silence.
  start() {
    if (this.#animationFrame) return;
    const frame = (timestamp) => {
      this.#animationFrame = requestAnimationFrame(frame);
      this.#render(timestamp, () => {
        if (!this.#analysers) return this.#samples.fill(0);
        this.#analysers[0].getFloatTimeDomainData(this.#floatSamples[0]);
        this.#analysers[1].getFloatTimeDomainData(this.#floatSamples[1]);
        this.#core._vrem_take_floats();
      });
    };
    this.#animationFrame = requestAnimationFrame(frame);
  }

  stop() {
    cancelAnimationFrame(this.#animationFrame);
    this.#animationFrame = 0;
  }

  // One host call with the two channels' first 512 samples (Int8Array, or
  // the same as a plain array), at `timeMs` on a millisecond clock that wraps
  // at 2^32. Returns whether the frame-rate cap let the frame be drawn.
  renderBlock(left, right, timeMs) {
    if (left.length < kSamples || right.length < kSamples) {
      throw new RangeError(`vrem: a block holds ${kSamples} samples per channel`);
    }
    return this.#render(timeMs, () => {
      this.#samples.set(left.length === kSamples ? left : left.slice(0, kSamples), 0);
      this.#samples.set(right.length === kSamples ? right : right.slice(0, kSamples), kSamples);
    });
  }

  // Stops drawing and lets the module go; the visualiser is unusable after.
  destroy() {
    this.stop();
    this.connectAudio(null);
    this.#resizeObserver.disconnect();
    this.#core = null;
  }

  // The samples go in after #fit, whose growing of the memory would leave
  // them in a detached buffer.
  #render(timeMs, takeSamples) {
    this.#fit();
    takeSamples();
    const drawn = this.#core._vrem_render(Math.floor(timeMs) >>> 0) !== 0;
    if (drawn && this.#image) this.#context2d.putImageData(this.#image, 0, 0);
    return drawn;
  }

  // Reallocates the frame buffer, in the module's memory, only when the
  // size changes; every frame between goes from there to the canvas as is.
  // The size is the CSS size times devicePixelRatio, read on every frame so
  // that a change of zoom or screen takes effect at once; a canvas without a
  // layout box keeps the size of its width and height attributes.
  #fit() {
    const [cssWidth, cssHeight] = this.#cssSize;
    const dpr = window.devicePixelRatio;
    const [width, height] = cssWidth && cssHeight
      ? [Math.round(cssWidth * dpr), Math.round(cssHeight * dpr)]
      : [this.#canvas.width, this.#canvas.height];
    if (width === this.#width && height === this.#height && this.#samples) return;
    const core = this.#core;
    const pixels = core._vrem_resize(width, height);
    if (!pixels) throw new RangeError(`vrem: no memory for a ${width}x${height} canvas`);
    this.#canvas.width = width;
    this.#canvas.height = height;
    // Until the first drawn frame the canvas shows a cleared one.
    this.#context2d.fillStyle = '#000';
    this.#context2d.fillRect(0, 0, width, height);
    this.#width = width;
    this.#height = height;
    // The memory may have grown: every view on it is made anew.
    const buffer = core.HEAPU8.buffer;
    this.#image = width && height
      ? new ImageData(new Uint8ClampedArray(buffer, pixels, width * height * 4), width, height)
      : null;
    this.#samples = new Int8Array(buffer, core._vrem_samples(), 2 * kSamples);
    const floats = core._vrem_float_samples();
    this.#floatSamples = [0, 1].map((c) => new Float32Array(buffer, floats + 4 * kSamples * c, kSamples));
  }
}

export async function createVisualizer(canvas, options = {}) {
  return new Visualizer(await instantiateCore(), canvas, options);
}

// The tools' built-in demo signal, eight seconds that show every feature of
// the picture, as an AudioBuffer for `context`: made by the module itself.
export async function demoSignal(context) {
  const core = await instantiateCore();
  const [pointer, frames, sampleRate] = new Uint32Array(core.HEAPU8.buffer, core._vrem_demo_signal(), 3);
  const stereo = new Float32Array(core.HEAPU8.buffer, pointer, 2 * frames);
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: frames, sampleRate });
  const channels = [buffer.getChannelData(0), buffer.getChannelData(1)];
  for (let i = 0; i < frames; ++i) {
    channels[0][i] = stereo[2 * i];
    channels[1][i] = stereo[2 * i + 1];
  }
  return buffer;
}
