// browser_test.mjs: the web page in Debian's headless chromium, served from 127.0.0.1. With
// the seed and the clock pinned in the address, a frame of the canvas equals the native
// program's frame of the same tick; the canvas keeps 4:3 in the window; sound waits for a
// gesture; keys reach the program; the story's day outlives a reload; bad files show the
// fatal message the native program prints; the user's files are never sent anywhere. Prints
// the bytes the page loads. The page's program is the engine or the stand-in (--program), and
// --native the same program built natively (velmora-frames or velmora-standin), which takes
// `frame N FILE` before its words.
//
// velmora-pack (--pack) makes an island of scenes without the story.
//
//   node browser_test.mjs --program engine --web build-web/web
//                         --native build-web/standin-native/velmora-frames --deps build-web/web-test
//                         --pack build-web/native/velmora-pack
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as harness from './harness.mjs';

const options = harness.parseOptions(process.argv.slice(2), ['program', 'web', 'native', 'deps', 'pack']);
for (const name of ['web', 'native', 'deps', 'pack']) options[name] = path.resolve(options[name]);
if (!['engine', 'standin'].includes(options.program)) throw new Error('--program takes engine or standin');
const WIDTH = 640;
const HEIGHT = 480;
const ISLAND = path.join(options.web, 'island'); // the demo, unless the build was given another
const ARCHIVE = fs.readFileSync(path.join(ISLAND, 'manifest.txt'), 'utf8').split('\n')[1]; // after the map

const chromiumPath = harness.findChromium();
if (!chromiumPath) harness.skip('chromium is not installed (tools/install-deps.sh --web)');
if (!fs.existsSync(path.join(options.web, 'velmora.js'))) harness.skip(options.web + ' holds no web build');
const playwright = await harness.loadPlaywright(options.deps);

// Served: the build as it is, and a copy whose archive is cut short.
const root = harness.tempDir('velmora-web-test-');
fs.symlinkSync(path.resolve(options.web), path.join(root, 'good'));
fs.cpSync(options.web, path.join(root, 'bad'), { recursive: true });
fs.truncateSync(path.join(root, 'bad', 'island', ARCHIVE), 1000);

const server = await harness.startServer(root);
const browser = await harness.launchChromium(playwright, chromiumPath).catch(async (error) => {
  await server.stop();
  throw error;
});
const results = { passed: 0, failed: 0 };

// A fresh browser profile per case: no stored day, no cache.
async function withPage(viewport, body) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  try {
    await body(page);
    if (errors.length > 0) throw new Error('errors on the page: ' + errors.join('; '));
  } finally {
    await context.close();
  }
}

// VELMORA_WEB_TEST_ONLY=REGEX runs only the cases whose names it matches.
const only = process.env.VELMORA_WEB_TEST_ONLY ? new RegExp(process.env.VELMORA_WEB_TEST_ONLY) : null;

async function check(name, body) {
  if (only !== null && !only.test(name)) return;
  try {
    await body();
    results.passed++;
    console.log('ok - ' + name);
  } catch (error) {
    results.failed++;
    console.log('not ok - ' + name + '\n    ' + String(error.stack || error).split('\n').join('\n    '));
  }
}

function expectEqual(got, expected, what) {
  if (JSON.stringify(got) !== JSON.stringify(expected))
    throw new Error(`${what}: got ${JSON.stringify(got)}, expected ${JSON.stringify(expected)}`);
}

function islandFile(name, as = name) {
  return { name: as, mimeType: 'application/octet-stream', buffer: fs.readFileSync(path.join(ISLAND, name)) };
}

const held = () => window.velmora.status === 'held';
const ended = () => window.velmora.status === 'ended' || window.velmora.status === 'failed';

// {===== frames: the canvas against the native program's frame of the same tick

// The page's query (the program's words) and the frame, for each program.
const FRAME_CASES = {
  standin: [
    { query: 'seed=1&date=2026-12-24-20:00', frame: 60 }, // day; the clouds of the first draws
    { query: 'seed=7&date=2026-07-01-07:30', frame: 150 }, // night; clouds drawn again at tick 101
    { query: 'seed=4294967295&date=2024-02-29-23:59', frame: 1 }, // the first frame, the largest seed
  ],
  engine: [
    { query: 'args=ttm%20FISHING.TTM', frame: 40 }, // one script on black: the same whatever the seed
    { query: 'args=ttm%20ACTIVITY.TTM', frame: 120 },
    { query: 'seed=1&date=2026-12-24-20:00', frame: 150 }, // the story: its island, a holiday
    { query: 'seed=7&date=2026-07-01-07:30', frame: 400 }, // at night, on in the first scene
    // With no waits: hundreds of frames between two turns of the browser, whose changed parts
    // reach the canvas together.
    { query: 'args=bench', frame: 1000 },
  ],
}[options.program];

// The native program's frame of the page's query, bytes blue, green, red, 0.
function nativeFrame(query, frame) {
  return runNativeFrame(ISLAND, harness.programWords(query), frame);
}

// The native program's frame of words played in folder.
function runNativeFrame(folder, words, frame) {
  const reference = path.join(root, 'frame.raw');
  harness.runNative(options.native, ['frame', String(frame), reference, ...words], folder);
  return fs.readFileSync(reference);
}

// Throws unless the page's pixels (red, green, blue, alpha) show an island equal to the native frame.
function expectFrame(rgba, bgrx) {
  let numDiffering = 0, first = -1;
  const colours = new Set();
  for (let i = 0; i < WIDTH * HEIGHT; i++) {
    const [b, g, r] = bgrx.subarray(i * 4, i * 4 + 3);
    const same = rgba[i * 4] === r && rgba[i * 4 + 1] === g && rgba[i * 4 + 2] === b && rgba[i * 4 + 3] === 255;
    if (!same && numDiffering++ === 0) first = i;
    colours.add(rgba.readUInt32LE(i * 4));
  }
  if (colours.size < 4) throw new Error(`the canvas shows ${colours.size} colours: no island`);
  if (numDiffering > 0)
    throw new Error(`${numDiffering} pixels differ, the first at (${first % WIDTH}, ${Math.floor(first / WIDTH)})`);
}

let transfer = null;
for (const { query, frame } of FRAME_CASES) {
  await check(`frame ${frame} of ?${query} equals the native frame`, async () => {
    const bgrx = nativeFrame(query, frame);
    await withPage({ width: 800, height: 600 }, async (page) => {
      const loads = [];
      page.on('requestfinished', (request) => loads.push(request));
      await page.goto(`${server.url}good/?${query}&hold=${frame}`);
      const state = await harness.waitForPage(page, held, 120000);
      expectEqual(state.frames, frame, 'frames shown');
      expectFrame(await harness.canvasPixels(page), bgrx);
      if (transfer === null) {
        const sizes = await Promise.all(loads.map(async (r) => ({ url: r.url(), sizes: await r.sizes() })));
        transfer = sizes.map(({ url, sizes: s }) => ({ url, bytes: s.responseBodySize + s.responseHeadersSize }));
      }
    });
  });
}

// The story composes its intro picture and waits two seconds before it presents it; a window
// that appears meanwhile shows it at once, and so does the canvas. Held after the first frame
// (the new display's black), the program stops in that wait: the screen, as the browser shows
// it at its own size, must hold the picture.
if (options.program === 'engine') {
  await check("the intro's picture is on the screen during its wait", async () => {
    const query = 'seed=7&date=2024-12-24-18:00';
    const bgrx = nativeFrame(query, 2);
    await withPage({ width: WIDTH, height: HEIGHT }, async (page) => {
      await page.goto(`${server.url}good/?${query}&hold=1`);
      const state = await harness.waitForPage(page, held, 120000);
      expectEqual(state.frames, 1, 'frames shown');
      const shot = await page.locator('#screen').screenshot({ style: '.overlay { visibility: hidden; }' });
      const { width, height, rgba } = harness.decodePng(shot);
      expectEqual([width, height], [WIDTH, HEIGHT], 'screenshot size');
      expectFrame(rgba, bgrx);
    });
  });
}

// }=====

// {===== the canvas in the window: 4:3, a whole factor from twice the size, centred

const LAYOUT_CASES = [
  { viewport: [640, 480], size: [640, 480] },
  { viewport: [1000, 700], size: [933.33, 700] }, // less than twice: the largest fit
  { viewport: [500, 500], size: [500, 375] },
  { viewport: [1280, 960], size: [1280, 960] },
  { viewport: [1400, 1000], size: [1280, 960] }, // twice and more: a whole factor
  { viewport: [2000, 1500], size: [1920, 1440] },
];

await check('the canvas keeps 4:3, centred, with a whole factor once the window is twice as large', async () => {
  await withPage({ width: 640, height: 480 }, async (page) => {
    await page.goto(`${server.url}good/?hold=1`);
    await harness.waitForPage(page, held);
    for (const { viewport, size } of LAYOUT_CASES) {
      await page.setViewportSize({ width: viewport[0], height: viewport[1] });
      await page.waitForFunction(
        ([w]) => Math.abs(document.getElementById('screen').getBoundingClientRect().width - w) < 0.5,
        [size[0]],
        { timeout: 10000 }
      );
      const box = await page.evaluate(() => document.getElementById('screen').getBoundingClientRect().toJSON());
      const got = [box.width, box.height, box.x + box.width / 2, box.y + box.height / 2].map((v) => Math.round(v));
      const expected = [size[0], size[1], viewport[0] / 2, viewport[1] / 2].map((v) => Math.round(v));
      expectEqual(got, expected, `canvas width, height and centre in a ${viewport.join(' x ')} window`);
    }
  });
});

// }=====

// {===== sound after the first gesture; keys as the program's key codes

await check('sound waits for a click, with a hint that the click takes away', async () => {
  await withPage({ width: 800, height: 600 }, async (page) => {
    await page.goto(`${server.url}good/`);
    let state = await harness.waitForPage(page, () => window.velmora.samplesDropped >= 1, 120000);
    expectEqual(state.samplesPlayed, 0, 'samples played before the click');
    expectEqual(await page.isVisible('#sound-hint'), true, 'hint shown before the click');
    await page.mouse.click(400, 300);
    expectEqual(await page.isVisible('#sound-hint'), false, 'hint shown after the click');
    state = await harness.waitForPage(page, () => window.velmora.samplesPlayed >= 1, 120000);
    expectEqual(state.status, 'running', 'status after the click');
  });
});

// The frames shown once they have stopped coming for half a second.
async function settledFrames(page) {
  let frames = await page.evaluate(() => window.velmora.frames);
  for (;;) {
    await page.waitForTimeout(500);
    const now = await page.evaluate(() => window.velmora.frames);
    if (now === frames) return frames;
    frames = now;
  }
}

await check('Space pauses, Return steps one frame, left Alt+Return goes full screen, Esc ends the story', async () => {
  await withPage({ width: 800, height: 600 }, async (page) => {
    await page.goto(`${server.url}good/`);
    await harness.waitForPage(page, () => window.velmora.frames >= 2);
    await page.keyboard.press('Space');
    const paused = await settledFrames(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => window.velmora.frames > n, paused, { timeout: 10000 });
    expectEqual(await settledFrames(page), paused + 1, 'frames after one step');
    await page.keyboard.press('Alt+Enter');
    await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 10000 });
    await page.keyboard.press('Space');
    await page.waitForFunction((n) => window.velmora.frames > n + 2, paused + 2, { timeout: 10000 });
    await page.keyboard.press('Escape');
    const state = await harness.waitForPage(page, ended);
    expectEqual([state.status, state.exitStatus], ['ended', 255], 'status after Esc');
    expectEqual(await page.isVisible('#screen'), false, 'canvas shown after the end');
    if (!(await page.textContent('#message-text')).includes('The story has ended.')) throw new Error('no end message');
  });
});

await check('without hotkeys, any key ends the story', async () => {
  await withPage({ width: 800, height: 600 }, async (page) => {
    await page.goto(`${server.url}good/?args=debug`);
    await harness.waitForPage(page, () => window.velmora.frames >= 2);
    await page.keyboard.press('x');
    const state = await harness.waitForPage(page, ended);
    expectEqual([state.status, state.exitStatus], ['ended', 255], 'status after a key');
  });
});

// The stand-in prints each key it takes.
const KEY_CASES = [
  { keys: ['x'], line: 'key 120 mod 0x0000' },
  { keys: ['Space'], line: 'key 32 mod 0x0000' },
  { keys: ['Shift+M'], line: 'key 109 mod 0x0001' }, // SDL's code is the unshifted key's
  { keys: ['Alt+Enter'], line: 'key 13 mod 0x0100' }, // the left Alt key
  { keys: ['ArrowUp'], line: 'key 1073741906 mod 0x0000' },
];

if (options.program === 'standin') {
  await check('keys reach the program as SDL key codes and modifiers', async () => {
    await withPage({ width: 800, height: 600 }, async (page) => {
      await page.goto(`${server.url}good/?debug`);
      await harness.waitForPage(page, () => window.velmora.frames >= 2);
      for (const { keys, line } of KEY_CASES) {
        for (const key of keys) await page.keyboard.press(key);
        await page.waitForFunction((text) => window.velmora.stdout.includes(text), line, { timeout: 10000 });
      }
    });
  });
}

// }=====

// {===== the story's day in the browser's storage

const DAY_CASES = [
  { date: '2026-12-24-20:00', reload: false, day: 1, state: 'currentDay=1\ndate=357\n' }, // no state yet
  { date: '2026-12-25-20:00', reload: false, day: 2, state: 'currentDay=2\ndate=358\n' }, // the next day
  { date: '2026-12-25-20:00', reload: true, day: 2, state: 'currentDay=2\ndate=358\n' }, // the same day again
];

await check("the story's day outlives a reload", async () => {
  await withPage({ width: 800, height: 600 }, async (page) => {
    for (const { date, reload, day, state } of DAY_CASES) {
      if (reload) await page.reload();
      else await page.goto(`${server.url}good/?debug&date=${date}`);
      const line = `The day of the story is: ${day}`;
      const said = (text) => window.velmora.stdout.includes(text) || ['ended', 'failed'].includes(window.velmora.status);
      await page.waitForFunction(said, line, { timeout: 60000, polling: 50 });
      const run = await page.evaluate(() => window.velmora);
      if (!run.stdout.includes(line)) throw new Error(`${date}: no line "${line}" in ${JSON.stringify(run.stdout)}`);
      // The page copies the file to its storage within a second; a reload copies it at once.
      await page.waitForFunction((text) => localStorage.getItem('velmora.state') === text, state, { timeout: 10000 });
    }
  });
});

// }=====

// {===== bad files: the fatal message on the page; the user's files stay on the computer

const FILE_CASES = [
  {
    what: 'the island under names in other cases',
    files: () => [islandFile('RESOURCE.MAP', 'resource.map'), islandFile(ARCHIVE, ARCHIVE.toLowerCase()), islandFile('sound0.wav', 'SOUND0.WAV')],
    message: null, // plays
  },
  // The others end with the native program's message for the same files.
  { what: 'a map without its archive', files: () => [islandFile('RESOURCE.MAP')], message: 'Main resources file not found: ' },
  {
    what: 'a map cut short',
    files: () => [{ name: 'RESOURCE.MAP', mimeType: 'application/octet-stream', buffer: Buffer.from('RESO') }],
    message: '',
  },
  { what: 'no map at all', files: () => [islandFile('sound0.wav')], message: 'Resources map file not found: RESOURCE.MAP' },
];

// What the native program prints for the files of a folder by its frame numbered frame, one
// line: "Fatal error : ...", which must hold part.
function nativeFatal(folder, part, frame = 1) {
  const { status, stderr } = harness.runNativeErrors(options.native, ['hotkeys'], folder, frame);
  const text = stderr.trim();
  if (status !== 1 || !text.startsWith('Fatal error : ') || !text.includes(part))
    throw new Error(`the native program's status ${status} and errors ${JSON.stringify(stderr)} for ${folder}`);
  return text;
}

await check('a damaged archive shows the fatal message in place of the canvas', async () => {
  const expected = nativeFatal(path.join(root, 'bad', 'island'), ARCHIVE);
  await withPage({ width: 800, height: 600 }, async (page) => {
    await page.goto(`${server.url}bad/`);
    const state = await harness.waitForPage(page, ended);
    expectEqual([state.status, state.exitStatus], ['failed', 1], 'status');
    expectEqual(await page.isVisible('#screen'), false, 'canvas shown');
    const text = await page.textContent('#message-text');
    if (text !== expected) throw new Error(`message ${JSON.stringify(text)}, natively ${JSON.stringify(expected)}`);
  });
});

await check("the user's files play from the picker or a drop, bad ones show their fatal message, none is sent", async () => {
  await withPage({ width: 800, height: 600 }, async (page) => {
    await page.goto(`${server.url}good/?hold=3`);
    await harness.waitForPage(page, held);
    const sent = [];
    page.on('request', (request) => sent.push(request.url()));
    let runs = 1;
    for (const { what, files, message } of FILE_CASES) {
      await page.setInputFiles('#files', files());
      runs++;
      await page.waitForFunction((n) => window.velmora.runs === n, runs, { timeout: 10000 });
      if (message === null) {
        const state = await harness.waitForPage(page, held, 120000);
        expectEqual(await page.isVisible('#screen'), true, `${what}: canvas shown`);
        expectEqual(state.frames, 3, `${what}: frames shown`);
      } else {
        const folder = harness.tempDir('velmora-files-');
        for (const file of files()) fs.writeFileSync(path.join(folder, file.name), file.buffer);
        const expected = nativeFatal(folder, message);
        fs.rmSync(folder, { recursive: true, force: true });
        const state = await harness.waitForPage(page, ended);
        expectEqual(state.exitStatus, 1, `${what}: exit status`);
        const text = await page.textContent('#message-text');
        if (text !== expected) throw new Error(`${what}: message ${JSON.stringify(text)}, natively ${JSON.stringify(expected)}`);
      }
    }
    // Dropped on the page, as from a file manager.
    const map = fs.readFileSync(path.join(ISLAND, 'RESOURCE.MAP')).toString('base64');
    const dropped = await page.evaluateHandle((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], 'RESOURCE.MAP'));
      return transfer;
    }, map);
    await page.dispatchEvent('body', 'dragover', { dataTransfer: dropped });
    expectEqual(await page.isVisible('#drop-overlay'), true, 'drop zone shown while dragging');
    await page.dispatchEvent('body', 'drop', { dataTransfer: dropped });
    await page.waitForFunction((n) => window.velmora.runs === n, ++runs, { timeout: 10000 });
    await harness.waitForPage(page, ended);
    expectEqual(await page.isVisible('#drop-overlay'), false, 'drop zone shown after the drop');
    if (!(await page.textContent('#message-text')).includes('Main resources file not found: ' + ARCHIVE))
      throw new Error('dropped map: no message for the missing archive');
    await page.click('#play-island'); // the page's island again, from the files already loaded
    await page.waitForFunction((n) => window.velmora.runs === n, runs + 1, { timeout: 10000 });
    await harness.waitForPage(page, held);
    expectEqual(sent, [], 'requests made after the first island');
  });
});

// {===== an island of scenes without the story, as the guide's first steps make one

// A palette, one sprite and two scene scripts: no picture of the story's.
const SCENE_SOURCES = {
  'PAL/SCENES.PAL.txt': ['0 0 0', '63 0 0', '0 63 0', '0 0 63', ...Array(9).fill('32 32 32'), '42 0 42', '63 63 63', '10 10 26']
    .join('\n'),
  'BMP/STAR.BMP.000.xpm': ['/* XPM */', 'static char * star[] = {', '"4 4 4 1",', '". c None",', '"1 c #fc0000",',
    '"2 c #00fc00",', '"3 c #0000fc",', '".12.",', '"2332",', '"2332",', '".21."};'].join('\n'),
  'TTM/STARS.TTM.txt': [' ======== Tags list ========', '1 : left', '2 : right', '', ' ======== TTM script ========',
    ':TAG 1', 'SET_BMP_SLOT 0', 'LOAD_IMAGE STAR.BMP', 'SET_DELAY 4',
    ...[100, 120, 140].flatMap((x) => ['CLEAR_SCREEN 0', `DRAW_SPRITE ${x} 100 0 0`, 'UPDATE']), 'PURGE', 'UPDATE',
    ':TAG 2', 'SET_BMP_SLOT 0', 'LOAD_IMAGE STAR.BMP', 'SET_DELAY 4',
    ...[300, 320].flatMap((x) => ['CLEAR_SCREEN 0', `DRAW_SPRITE ${x} 200 0 0`, 'UPDATE']), 'PURGE', 'UPDATE'].join('\n'),
  'ADS/STARS.ADS.txt': [' ======== Resources list ========', '1 : STARS.TTM', '', ' ======== Tags list ========',
    '1 : a star to the left', '2 : a star to the right', '', ' ======== ADS script ========',
    ':TAG 1', 'ADD_SCENE 1 1 0 0', 'PLAY_SCENE', ':TAG 2', 'ADD_SCENE 1 2 0 0', 'PLAY_SCENE'].join('\n'),
  'ADS/BOTH.ADS.txt': [' ======== Resources list ========', '2 : STARS.TTM', '', ' ======== Tags list ========',
    '7 : both stars', '', ' ======== ADS script ========', ':TAG 7', 'ADD_SCENE 2 1 0 0', 'ADD_SCENE 2 2 0 0',
    'PLAY_SCENE'].join('\n'),
};
const SCENE_OPTIONS = ['BOTH.ADS 7: both stars', 'STARS.ADS 1: a star to the left', 'STARS.ADS 2: a star to the right'];

function packScenes() {
  const sources = harness.tempDir('velmora-scene-sources-'), island = harness.tempDir('velmora-scenes-');
  for (const [name, text] of Object.entries(SCENE_SOURCES)) {
    fs.mkdirSync(path.join(sources, path.dirname(name)), { recursive: true });
    fs.writeFileSync(path.join(sources, name), text + '\n');
  }
  execFileSync(options.pack, [sources, island], { stdio: ['ignore', 'ignore', 'inherit'] });
  fs.rmSync(sources, { recursive: true, force: true });
  return island;
}

// The scene list as the page shows it, and the one selected.
async function sceneChoice(page) {
  return page.evaluate(() => {
    const list = document.getElementById('scene-list');
    return { options: [...list.options].map((o) => o.textContent).sort(), selected: list.selectedOptions[0].textContent };
  });
}

// Whether the element is visible and wholly inside the window.
async function isOnScreen(page, selector) {
  const box = await page.locator(selector).boundingBox();
  const size = page.viewportSize();
  return box !== null && box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height;
}

if (options.program === 'engine') {
  await check('files that cannot play the story say what is missing and play their own scenes, the first at first', async () => {
    const island = packScenes();
    const files = fs.readdirSync(island).map((name) => path.join(island, name));
    try {
      await withPage({ width: 360, height: 640 }, async (page) => {
        await page.goto(`${server.url}good/?hold=3`);
        await harness.waitForPage(page, held);
        expectEqual(await isOnScreen(page, '#controls .button'), true, 'the own island button on screen');
        await page.setInputFiles('#files', files);
        let state = await harness.waitForPage(page, () => window.velmora.runs === 2 && window.velmora.status === 'failed');
        const fatal = nativeFatal(island, 'SCR resource INTRO.SCR not found', 2); // after the black of frame 1
        const text = await page.textContent('#message-text');
        const expected = `These files cannot play the story: it needs INTRO.SCR, which they do not hold.\n\n${fatal}`;
        if (text !== expected) throw new Error(`message ${JSON.stringify(text)}, expected ${JSON.stringify(expected)}`);
        const { options: shown, selected } = await sceneChoice(page);
        expectEqual(shown, SCENE_OPTIONS, 'scenes offered');
        const first = await page.evaluate(() => document.getElementById('scene-list').options[0].textContent);
        expectEqual(selected, first, 'scene selected');
        expectEqual(await page.isChecked('#scene-island'), false, 'on the island, without its sprites');
        for (const part of ['#scene-list', '#scenes button', '#controls .button'])
          expectEqual(await isOnScreen(page, part), true, `${part} on screen`);
        await page.click('#scenes button');
        state = await harness.waitForPage(page, () => window.velmora.runs === 3 && window.velmora.status === 'held');
        const [ads, tag] = first.split(':')[0].split(' ');
        expectEqual(state.words, ['hotkeys', 'ads', ads, tag], 'words of the scene');
        expectEqual(state.frames, 3, 'frames shown');
        expectFrame(await harness.canvasPixels(page), runNativeFrame(island, state.words, 3));
      });
      // A scene that ends offers them again, the one played selected.
      await withPage({ width: 800, height: 600 }, async (page) => {
        await page.goto(`${server.url}good/`);
        await harness.waitForPage(page, () => window.velmora.frames >= 1);
        await page.setInputFiles('#files', files);
        await harness.waitForPage(page, () => window.velmora.runs === 2 && window.velmora.status === 'failed');
        await page.selectOption('#scene-list', { label: SCENE_OPTIONS[2] });
        await page.check('#scene-island');
        await page.click('#scenes button');
        // On the island it wants: the program names what is missing, and the scenes stay.
        let state = await harness.waitForPage(page, () => window.velmora.runs === 3 && window.velmora.status === 'failed');
        expectEqual(state.words, ['hotkeys', 'island', 'ads', 'STARS.ADS', '2'], 'words of the scene on the island');
        if (!(await page.textContent('#message-text')).includes(' resource ')) throw new Error('no missing resource named');
        expectEqual((await sceneChoice(page)).selected, SCENE_OPTIONS[2], 'scene selected after the failure');
        await page.uncheck('#scene-island');
        await page.click('#scenes button');
        state = await harness.waitForPage(page, () => window.velmora.runs === 4 && window.velmora.status !== 'running');
        expectEqual([state.status, state.exitStatus], ['ended', 0], 'status at the end of the scene');
        expectEqual(await page.textContent('#message-text'), 'The scene has ended.', 'message at the end');
        expectEqual((await sceneChoice(page)).selected, SCENE_OPTIONS[2], 'scene selected after its end');
        expectEqual(await page.isVisible('#scenes'), true, 'scenes offered after the end');
      });
    } finally {
      fs.rmSync(island, { recursive: true, force: true });
    }
  });
}

// }=====

await browser.close();
await server.stop();
fs.rmSync(root, { recursive: true, force: true });

if (transfer !== null) {
  const total = transfer.reduce((sum, { bytes }) => sum + bytes, 0);
  console.log(`transferred: ${total} bytes in ${transfer.length} requests for the page's island`);
  for (const { url, bytes } of [...transfer].sort((a, b) => b.bytes - a.bytes).slice(0, 4))
    console.log(`  ${bytes} ${url.replace(server.url, '/')}`);
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed === 0 ? 0 : 1);
