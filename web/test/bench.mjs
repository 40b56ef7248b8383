// bench.mjs: the cost of a frame on the page against the desktop, and the bytes the page
// loads. Runs the same words natively (in the page's island folder) and on the page (?args=...), in
// turns, prints what each printed, then each figure side by side with the page's cost over the
// desktop's: the stand-in's "bench: WHAT median M best B ms per frame", the engine's
// "N-layers test --> F fps" (1000 / F ms per frame, composed and presented: on the page the
// changed part converted to the canvas's byte order, and put on the canvas once per turn of
// the browser, which the page's last line sums up). It prints
// figures; it asserts nothing. The native program is the page's, built natively
// (velmora-frames for the engine, which presents nowhere, or velmora-standin).
//
//   node bench.mjs --web build-web/web --native build-web/standin-native/velmora-frames
//                  --deps build-web/web-test [--words bench] [--turns 3]
import path from 'node:path';
import * as harness from './harness.mjs';

const argv = process.argv.slice(2);
const extra = { words: '', turns: '3' };
for (const name of Object.keys(extra)) {
  const at = argv.indexOf('--' + name);
  if (at >= 0) extra[name] = argv.splice(at, 2)[1];
}
const options = harness.parseOptions(argv, ['web', 'native', 'deps']);
for (const name in options) options[name] = path.resolve(options[name]);
const isStandIn = path.basename(options.native) === 'velmora-standin';
const words = (extra.words || (isStandIn ? 'bench 300' : 'bench')).split(/\s+/).filter(Boolean);
const FIGURE = /^bench: (.+) median ([\d.]+) best ([\d.]+) ms per frame$/;
const FPS = /^\s*(\d+)-layers test --> (\d+) fps$/;

const chromiumPath = harness.findChromium();
if (!chromiumPath) harness.skip('chromium is not installed (tools/install-deps.sh --web)');
const playwright = await harness.loadPlaywright(options.deps);
const server = await harness.startServer(options.web);
const browser = await harness.launchChromium(playwright, chromiumPath);

async function onPage() {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  const loads = [];
  page.on('requestfinished', (request) => loads.push(request));
  await page.goto(`${server.url}?args=${encodeURIComponent(words.join(' '))}`);
  const state = await harness.waitForPage(page, () => ['ended', 'failed'].includes(window.velmora.status), 600000);
  let bytes = 0;
  for (const request of loads) {
    const sizes = await request.sizes();
    bytes += sizes.responseBodySize + sizes.responseHeadersSize;
  }
  await context.close();
  if (state.status !== 'ended') throw new Error('the page failed: ' + state.stderr.join('\n'));
  return { lines: state.stdout, bytes, requests: loads.length, frames: state.frames, putMs: state.presentMs };
}

function figures(lines) {
  const found = new Map();
  for (const line of lines) {
    const match = FIGURE.exec(line);
    if (match) found.set(match[1], { median: Number(match[2]), best: Number(match[3]) });
    const fps = FPS.exec(line);
    if (fps) {
      const ms = 1000 / Math.max(Number(fps[2]), 1);
      found.set(`${fps[1]} layers`, { median: ms, best: ms });
    }
  }
  return found;
}

// Turns of native then page: each figure keeps its best median and best round over the turns.
const native = new Map(), web = new Map();
let lastNative = [], lastWeb = null;
function keep(into, found) {
  for (const [what, f] of found) {
    const old = into.get(what);
    into.set(what, old ? { median: Math.min(old.median, f.median), best: Math.min(old.best, f.best) } : f);
  }
}
try {
  for (let turn = 0; turn < Number(extra.turns); turn++) {
    lastNative = harness.runNative(options.native, words, path.join(options.web, 'island')).trim().split('\n');
    keep(native, figures(lastNative));
    lastWeb = await onPage();
    keep(web, figures(lastWeb.lines));
  }
} finally {
  await browser.close();
  await server.stop();
}

console.log(`words: ${words.join(' ')}, ${extra.turns} turns`);
console.log('native, last turn:\n  ' + lastNative.join('\n  '));
console.log('page, last turn:\n  ' + lastWeb.lines.join('\n  '));
console.log(`  of which putting ${lastWeb.frames} frames on the canvas: ${lastWeb.putMs.toFixed(1)} ms`);
console.log('per frame, the best of the turns (ms)   native median / best     page median / best     page / native');
for (const [what, w] of web) {
  const n = native.get(what);
  const label = what.padEnd(38);
  if (!n) console.log(`  ${label} ${'-'.padStart(22)} ${w.median.toFixed(3).padStart(9)} / ${w.best.toFixed(3)}`);
  else
    console.log(
      `  ${label} ${n.median.toFixed(3).padStart(9)} / ${n.best.toFixed(3)}   ` +
        `${w.median.toFixed(3).padStart(9)} / ${w.best.toFixed(3)}   ` +
        `${(w.median / n.median).toFixed(2).padStart(6)}x / ${(w.best / n.best).toFixed(2)}x`
    );
}
console.log(`transferred: ${lastWeb.bytes} bytes in ${lastWeb.requests} requests`);
