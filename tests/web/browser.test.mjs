// vrem in a real headless Chromium, against the server of `make serve`:
// renderBlock draws the native core's pixels word for word, connected audio
// is converted as every host converts it, the demo page shows a file that
// plays, and no page logs an error. Needs `make web` and the native build's
// reference helper; `make test-web` builds both and runs
//   node --test tests/web/browser.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { accessSync, constants, cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const reference = process.env.VREM_WEB_REFERENCE ?? join(root, 'build/native/tests/vrem_web_reference');
const screenshot = join(root, 'out/web-demo.png');

// ---- The table of calls: blocks, times and options ----

const kSamples = 512;
function block(left, right) {
  return { left: Int8Array.from({ length: kSamples }, (_, i) => left(i)),
           right: Int8Array.from({ length: kSamples }, (_, i) => right(i)) };
}
let seed = 1;
const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 24) - 128;
const blocks = {
  silence: block(() => 0, () => 0),
  fullScale: block((i) => (i >> 4) & 1 ? 127 : -128, (i) => (i >> 3) & 1 ? -128 : 127),
  ramp: block((i) => (i >> 1) - 128, (i) => 127 - (i >> 1)),
  noise: block(noise, noise),
};

const render = (blockName, timeMs) => ({ blockName, timeMs });
// Interval 10 at first: 3 and 14.9 come too soon, and the clock wraps at
// 2^32 between 20.2 and 2^32 + 33, 13 milliseconds later.
const timeline = (initial, later) => [
  { options: initial },
  render('silence', 3), render('fullScale', 10), render('ramp', 14.9), render('noise', 20.2),
  render('ramp', 2 ** 32 + 33),
  { options: later },
  render('fullScale', 2 ** 32 + 34), render('noise', 2 ** 32 + 35), render('silence', 2 ** 32 + 1033),
];
const timelines = {
  'drift off, then on with no cap': timeline({}, { maxFps: 2000, movingBackground: true }),
  'drift on at 60 fps, then 1 fps': timeline({ maxFps: 60, movingBackground: true }, { maxFps: 0 }),
};
const sizes = [[640, 360], [1, 1], [17, 16], [1920, 1080]];
const cases = sizes.flatMap(([width, height]) =>
  Object.entries(timelines).map(([name, steps]) => ({ name: `${width}x${height}, ${name}`, width, height, steps })));

// The table as the native helper reads it (tests/web/reference_frames.cpp).
function encodeTable() {
  const words = (...values) => Buffer.from(Int32Array.from(values).buffer);
  const parts = [];
  for (const { width, height, steps } of cases) {
    parts.push(words(width, height, steps.length));
    let options = {};
    for (const step of steps) {
      if (step.options) {
        // setOptions keeps the options that it is not given.
        options = { ...options, ...step.options };
        const { maxFps, movingBackground } = options;
        parts.push(words(1, +(maxFps !== undefined), maxFps ?? 0,
          +(movingBackground !== undefined), +(movingBackground ?? 0)));
      } else {
        const { left, right } = blocks[step.blockName];
        parts.push(words(0, Math.floor(step.timeMs) | 0), Buffer.from(left.buffer), Buffer.from(right.buffer));
      }
    }
  }
  return Buffer.concat(parts);
}

// ---- The server, the browser and a page that must log no error ----

let site, server, baseUrl, browser, profile;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    const candidate = join(folder, 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // Not in this folder.
    }
  }
  return '/usr/bin/chromium';
}

async function startServer(folder) {
  server = spawn(process.execPath, [join(root, 'web/serve.mjs'), folder, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    server.once('exit', (code) => reject(new Error(`the server exited with ${code}`)));
    server.stdout.on('data', (chunk) => {
      const match = /http:\/\/127\.0\.0\.1:\d+\//.exec(chunk.toString());
      if (match) resolve(match[0]);
    });
  });
}

before(async () => {
  site = mkdtempSync(join(tmpdir(), 'vrem-web-'));
  cpSync(join(root, 'out/web'), site, { recursive: true });
  cpSync(join(here, 'frames.html'), join(site, 'frames.html'));
  writeFileSync(join(site, 'table.bin'), encodeTable());
  const made = spawnSync(reference, [join(site, 'table.bin'), site], { stdio: 'inherit' });
  assert.equal(made.status, 0, `${reference} failed: build it with make native`);
  // A stereo WAV of two tones, a different one on each side.
  const ffmpeg = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i',
    'aevalsrc=0.8*sin(2*PI*220*t)|0.6*sin(2*PI*331*t):s=44100:d=6', '-c:a', 'pcm_s16le',
    join(site, 'tones.wav')], { stdio: 'inherit' });
  assert.equal(ffmpeg.status, 0, 'ffmpeg could not make the test WAV');
  // What the browser's own microphone hears: a tone, from the start.
  const microphone = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i',
    'sine=f=330:r=48000:d=30', '-af', 'volume=0.7', '-ac', '2', '-c:a', 'pcm_s16le',
    join(site, 'microphone.wav')], { stdio: 'inherit' });
  assert.equal(microphone.status, 0, 'ffmpeg could not make the microphone WAV');

  baseUrl = await startServer(site);
  profile = mkdtempSync(join(tmpdir(), 'vrem-chromium-'));
  // Its microphone plays a file, and says yes to the page.
  browser = await puppeteer.launch({
    ...chromiumOptions(['--use-fake-ui-for-media-stream']), userDataDir: profile,
  });
});

// Chromium headless, with a microphone that plays a file; `extra` arguments
// say how it answers the page's prompts.
function chromiumOptions(extra) {
  return {
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${join(site, 'microphone.wav')}`,
      ...extra, ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
  };
}

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) {
    server.removeAllListeners('exit');
    process.kill(server.pid);
  }
  for (const folder of [site, profile]) if (folder) rmSync(folder, { recursive: true, force: true });
});

// A page whose errors, console errors and failed requests are collected.
async function openPage(path, viewport = { width: 800, height: 600 }) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console error: ${message.text()}`);
  });
  page.on('requestfailed', (request) => errors.push(`request failed: ${request.url()}`));
  page.on('response', (response) => {
    if (response.status() >= 400) errors.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  await page.setViewport(viewport);
  await page.goto(baseUrl + path, { waitUntil: 'load' });
  return { page, errors };
}

// ---- The tests ----

test('renderBlock draws the native frames word for word', async () => {
  const { page, errors } = await openPage('frames.html');
  await page.waitForFunction(() => window.vremReady);
  const report = [];
  for (const [index, testCase] of cases.entries()) {
    const steps = testCase.steps.map((step) => step.options ? step
      : { ...step, left: [...blocks[step.blockName].left], right: [...blocks[step.blockName].right] });
    const failures = await page.evaluate(async ({ index, width, height, steps }) => {
      const expected = new DataView(await (await fetch(`expected-${index}.bin`)).arrayBuffer());
      const canvas = document.createElement('canvas');
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      document.body.replaceChildren(canvas);
      const vis = await window.vrem.createVisualizer(canvas, steps[0].options);
      const context = canvas.getContext('2d');
      // A frame as characters: '.' cleared, '#' the trace, '+' the grid.
      const picture = (word) => Array.from({ length: height }, (_, y) => Array.from({ length: width },
        (_, x) => { const w = word(x, y); return w === 0 ? '.' : w === 0x60d7d0 ? '#' : '+'; }).join('')).join('\n');
      const failures = [];
      let offset = 0;
      for (const [stepIndex, step] of steps.entries()) {
        if (step.options) {
          if (stepIndex > 0) vis.setOptions(step.options);
          continue;
        }
        const drawn = vis.renderBlock(Int8Array.from(step.left), Int8Array.from(step.right), step.timeMs);
        const wantDrawn = expected.getInt32(offset, true) === 1;
        offset += 4;
        const rgba = context.getImageData(0, 0, width, height).data;
        const got = (x, y) => { const i = 4 * (y * width + x); return rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]; };
        const want = (x, y) => expected.getUint32(offset + 4 * (y * width + x), true);
        const at = `call ${stepIndex} at ${step.timeMs} ms`;
        if (canvas.width !== width || canvas.height !== height) failures.push(`${at}: canvas ${canvas.width}x${canvas.height}`);
        if (drawn !== wantDrawn) failures.push(`${at}: drawn ${drawn}, native ${wantDrawn}`);
        let bad = 0;
        const first = [];
        for (let y = 0; y < height; ++y) {
          for (let x = 0; x < width; ++x) {
            const opaque = rgba[4 * (y * width + x) + 3] === 255;
            if (got(x, y) === want(x, y) && opaque) continue;
            if (++bad <= 5) first.push(`(${x}, ${y}) ${got(x, y).toString(16)} want ${want(x, y).toString(16)}`);
          }
        }
        if (bad) {
          failures.push(`${at}: ${bad} pixels differ, first ${first.join(', ')}` +
            (width * height <= 40 * 30 ? `\ngot:\n${picture(got)}\nnative:\n${picture(want)}` : ''));
        }
        offset += 4 * width * height;
      }
      vis.destroy();
      return failures;
    }, { index, width: testCase.width, height: testCase.height, steps });
    if (failures.length) report.push(`${testCase.name}:\n${failures.join('\n')}`);
  }
  assert.equal(report.join('\n'), '');
  assert.deepEqual(errors, []);
  await page.close();
});

// The page hands the core's buffer to the canvas as it stands, so every word
// the core stores must be the canvas's bytes with an opaque alpha: a word
// left at 0 would show the page behind the canvas wherever canvases have an
// alpha channel (the test's own canvases, opaque, would hide it). Sizes for
// the literal painters, the row pass and frames beyond either, with the grid
// drifting and noise.
test('every word the core stores is opaque, on every path that draws a frame', async () => {
  const { page, errors } = await openPage('frames.html');
  await page.waitForFunction(() => window.vremReady);
  const transparent = await page.evaluate(async () => {
    const core = await window.vrem.createVremCore();
    core._vrem_load_options(1, 2000, 1, 1);
    const found = [];
    let time = 0;
    for (const [width, height] of [[1, 1], [17, 16], [15, 40], [640, 360], [8200, 17], [40000, 1]]) {
      const pixels = core._vrem_resize(width, height);
      for (let frame = 0; frame < 3; ++frame) {
        const samples = core.HEAP8.subarray(core._vrem_samples(), core._vrem_samples() + 1024);
        for (let i = 0; i < samples.length; ++i) samples[i] = (Math.sin(i * 0.7 + frame) * 127) | 0;
        if (!core._vrem_render(time += 1000)) found.push(`${width}x${height}: not drawn`);
        const bytes = core.HEAPU8.subarray(pixels, pixels + 4 * width * height);
        const at = bytes.findIndex((byte, i) => i % 4 === 3 && byte !== 255);
        if (at >= 0) found.push(`${width}x${height}, frame ${frame}: word ${(at - 3) / 4} has alpha ${bytes[at]}`);
      }
    }
    return found;
  });
  assert.deepEqual(transparent, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('options are checked, and a block must hold 512 samples per channel', async () => {
  const { page, errors } = await openPage('frames.html');
  await page.waitForFunction(() => window.vremReady);
  const thrown = await page.evaluate(async () => {
    const vis = await window.vrem.createVisualizer(document.createElement('canvas'));
    const attempt = (call) => { try { call(); return 'nothing'; } catch (error) { return error.name; } };
    return [
      attempt(() => vis.setOptions({ maxFps: 'fast' })),
      attempt(() => vis.setOptions({ maxFps: NaN })),
      attempt(() => vis.renderBlock(new Int8Array(511), new Int8Array(512), 0)),
      attempt(() => vis.setOptions({ maxFps: Infinity, movingBackground: 1 })),
      JSON.stringify(vis.options),
    ];
  });
  assert.deepEqual(thrown, ['TypeError', 'TypeError', 'RangeError', 'nothing',
    JSON.stringify({ maxFps: null, movingBackground: 1 })]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the canvas follows its CSS size times devicePixelRatio', async () => {
  const { page, errors } = await openPage('frames.html', { width: 800, height: 600, deviceScaleFactor: 2 });
  await page.waitForFunction(() => window.vremReady);
  const sizes = await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.style.cssText = 'width: 20px; height: 15px';
    document.body.append(canvas);
    const vis = await window.vrem.createVisualizer(canvas);
    const block = new Int8Array(512);
    const sizeAfterFrame = async (time) => {
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      vis.renderBlock(block, block, time);
      return `${canvas.width}x${canvas.height}`;
    };
    const sizes = [await sizeAfterFrame(10)];
    canvas.style.cssText = 'width: 33.5px; height: 7px';
    sizes.push(await sizeAfterFrame(20));
    vis.destroy();
    return sizes;
  });
  assert.deepEqual(sizes, ['40x30', '67x14']);
  assert.deepEqual(errors, []);
  await page.close();
});

// Constant signals, so that every 512 samples the analysers take are alike:
// the started visualiser must settle on renderBlock's frame of the block that
// the conversion rule gives.
test('connectAudio takes floor(value x 128), clamped, and doubles mono', async () => {
  const { page, errors } = await openPage('frames.html');
  await page.waitForFunction(() => window.vremReady);
  const results = await page.evaluate(async () => {
    const context = new AudioContext();
    await context.resume();
    const constant = (offset) => {
      const node = new ConstantSourceNode(context, { offset });
      node.start();
      return node;
    };
    const stereo = (left, right) => {
      const merger = new ChannelMergerNode(context, { numberOfInputs: 2 });
      constant(left).connect(merger, 0, 0);
      constant(right).connect(merger, 0, 1);
      return merger;
    };
    const signals = [
      { name: 'mono -0.3', node: constant(-0.3), left: -39, right: -39 },
      { name: 'stereo 1.5 | -0.7', node: stereo(1.5, -0.7), left: 127, right: -90 },
      { name: 'stereo -2 | 0.25', node: stereo(-2, 0.25), left: -128, right: 32 },
    ];
    const canvas = (id) => {
      const element = document.createElement('canvas');
      element.style.cssText = 'width: 64px; height: 48px';
      element.id = id;
      document.body.append(element);
      return element;
    };
    const [live, still] = [canvas('live'), canvas('still')];
    const vis = await window.vrem.createVisualizer(live);
    const reference = await window.vrem.createVisualizer(still, { maxFps: 2000 });
    const words = (element) => element.getContext('2d').getImageData(0, 0, 64, 48).data.join();
    vis.start();
    const results = [];
    for (const { name, node, left, right } of signals) {
      reference.renderBlock(new Int8Array(512).fill(left), new Int8Array(512).fill(right), 0);
      vis.connectAudio(node);
      const start = performance.now();
      let same = false;
      while (!(same = words(live) === words(still)) && performance.now() - start < 1000) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      results.push(`${name}: ${same ? 'same frame' : 'differs after a second'}`);
    }
    vis.destroy();
    await context.close();
    return results;
  });
  assert.deepEqual(results, ['mono -0.3: same frame', 'stereo 1.5 | -0.7: same frame',
    'stereo -2 | 0.25: same frame']);
  assert.deepEqual(errors, []);
  await page.close();
});

// Rows of a frame that hold a pixel of the trace's colour.
function traceRows(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('scope');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let rows = 0;
    for (let y = 0; y < canvas.height; ++y) {
      for (let x = 0; x < canvas.width; ++x) {
        const i = 4 * (y * canvas.width + x);
        if (data[i] === 0x60 && data[i + 1] === 0xd7 && data[i + 2] === 0xd0) { ++rows; break; }
      }
    }
    return rows;
  });
}

test('the demo page shows a WAV file within a second of its start', async () => {
  const { page, errors } = await openPage('index.html', { width: 960, height: 540 });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Demo signal');
  const silentRows = await traceRows(page);  // the demo signal opens with a second of silence
  await (await page.$('#file')).uploadFile(join(site, 'tones.wav'));
  await page.waitForFunction(() => !document.getElementById('player').paused);
  const start = Date.now();
  let rows = 0;
  while (Date.now() - start < 1000 && (rows = await traceRows(page)) <= 4 * silentRows) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok(rows > 4 * silentRows, `the trace spans ${rows} rows after a second; silence spans ${silentRows}`);
  mkdirSync(dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot });
  assert.deepEqual(errors, []);
  await page.close();
});

test('the demo page shows the microphone, or says why it cannot', async () => {
  const { page, errors } = await openPage('index.html', { width: 960, height: 540 });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Demo signal');
  const silentRows = await traceRows(page);
  await page.click('#microphone');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Microphone');
  const start = Date.now();
  let rows = 0;
  while (Date.now() - start < 2000 && (rows = await traceRows(page)) <= 4 * silentRows) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok(rows > 4 * silentRows, `the trace spans ${rows} rows; silence spans ${silentRows}`);
  assert.deepEqual(errors, []);
  await page.close();

  // Where the user says no to the microphone, the page says so where the
  // source's name goes: a browser of its own, which turns every prompt down.
  const denying = await puppeteer.launch(chromiumOptions(['--deny-permission-prompts']));
  try {
    const refused = await denying.newPage();
    await refused.goto(baseUrl + 'index.html', { waitUntil: 'load' });
    await refused.waitForFunction(() => document.getElementById('status').textContent === 'Demo signal');
    await refused.click('#microphone');
    await refused.waitForFunction(() => document.getElementById('status').textContent.startsWith('Microphone: '));
    assert.match(await refused.$eval('#status', (status) => status.textContent), /^Microphone: .*denied/i);
  } finally {
    await denying.close();
  }
});

test('the demo page keeps its two options across visits', async () => {
  const { page, errors } = await openPage('index.html');
  const shown = () => page.evaluate(() =>
    [document.getElementById('maxFps').value, document.getElementById('movingBackground').checked]);
  assert.deepEqual(await shown(), ['100', false]);
  await page.click('#movingBackground');
  await page.$eval('#maxFps', (input) => {
    input.value = '30';
    input.dispatchEvent(new Event('change'));
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('status').textContent !== '');
  assert.deepEqual(await shown(), ['30', true]);
  await page.evaluate(() => localStorage.clear());
  assert.deepEqual(errors, []);
  await page.close();
});

test('a drawn frame costs, against filling its buffer in WebAssembly', async () => {
  const { page, errors } = await openPage('frames.html');
  await page.waitForFunction(() => window.vremReady);
  const { frame, core, floor } = await page.evaluate(async () => {
    const [width, height, rounds] = [1920, 1080, 9];
    const canvas = document.createElement('canvas');
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    document.body.replaceChildren(canvas);
    const vis = await window.vrem.createVisualizer(canvas, { maxFps: 2000 });
    const left = Int8Array.from({ length: 512 }, (_, i) => Math.floor(100 * Math.sin(i / 9) * Math.sin(i / 61)));
    const right = Int8Array.from({ length: 512 }, (_, i) => Math.floor(90 * Math.sin(i / 14)));
    const bare = await window.vrem.createVremCore();
    bare._vrem_load_options(1, 2000, 0, 0);
    bare._vrem_resize(width, height);
    bare.HEAP8.set(left, bare._vrem_samples());
    bare.HEAP8.set(right, bare._vrem_samples() + 512);
    let time = 0;
    const cases = {
      frame: () => vis.renderBlock(left, right, time++),
      core: () => bare._vrem_render(time++),
      floor: () => bare._vrem_fill_floor(),
    };
    // Batches of at least 20 ms each: the page's clock is coarse.
    const batches = {};
    for (const [name, call] of Object.entries(cases)) {
      const start = performance.now();
      let count = 0;
      while (performance.now() - start < 20) call(), ++count;
      batches[name] = count;
    }
    const times = { frame: [], core: [], floor: [] };
    for (let round = 0; round < rounds; ++round) {
      for (const [name, call] of Object.entries(cases)) {  // in turns, so a busy spell hits all alike
        const start = performance.now();
        for (let i = 0; i < batches[name]; ++i) call();
        times[name].push((performance.now() - start) / batches[name]);
      }
    }
    const median = (list) => list.sort((a, b) => a - b)[list.length >> 1];
    vis.destroy();
    return Object.fromEntries(Object.entries(times).map(([name, list]) => [name, median(list)]));
  });
  const us = (ms) => `${(1000 * ms).toFixed(1)} us`;
  console.log(`1920x1080 in Chromium: floor (fill 0 row by row, WebAssembly) ${us(floor)}; ` +
    `RenderFrame ${us(core)} = ${(core / floor).toFixed(2)}x floor; ` +
    `renderBlock to the canvas ${us(frame)} = ${(frame / floor).toFixed(2)}x floor`);
  assert.deepEqual(errors, []);
  await page.close();
});
