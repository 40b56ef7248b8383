// The web platform's JavaScript half (an emscripten library): each function of page_bridge.h
// passes its call to the page object that page.js gives every program it starts.
mergeInto(LibraryManager.library, {
  // Shows the part (x, y, w, h) of a frame of canvas pixels (red, green, blue, alpha), then,
  // for a new frame (isFrame 1), gives the browser a turn if the program has not waited for a
  // while, so that the page stays alive. Rewinding after that turn comes back here: the frame
  // is shown only once.
  webShowFrame__deps: ['$Asyncify', '$runtimeKeepalivePush', '$runtimeKeepalivePop', '$callUserCallback'],
  webShowFrame: function (pixels, width, height, x, y, w, h, isFrame) {
    var page = Module['velmoraPage'];
    if (Asyncify.state !== Asyncify.State.Rewinding) {
      page.present(HEAPU8, pixels, width, height, x, y, w, h, isFrame !== 0);
      if (isFrame === 0 || !page.isTurnDue()) return;
    }
    return Asyncify.handleSleep(function (wakeUp) {
      runtimeKeepalivePush();
      page.sleep(0, function () {
        runtimeKeepalivePop();
        callUserCallback(wakeUp); // an exit() on the way ends the run here, quietly
      });
    });
  },

  webNow: function () {
    return Module['velmoraPage'].now();
  },

  webTicks: function () {
    return Module['velmoraPage'].ticks();
  },

  // An import that ASYNCIFY unwinds the program's stack around: the page calls back when the
  // program is to go on, and never for a program it has stopped. While it waits the runtime is
  // kept alive, so that main's early return to JavaScript is not taken for the program's end.
  // The rewound program runs until its next wait or its exit().
  webSleep__deps: ['$Asyncify', '$runtimeKeepalivePush', '$runtimeKeepalivePop', '$callUserCallback'],
  webSleep: function (ms) {
    return Asyncify.handleSleep(function (wakeUp) {
      runtimeKeepalivePush();
      Module['velmoraPage'].sleep(ms, function () {
        runtimeKeepalivePop();
        callUserCallback(wakeUp); // an exit() on the way ends the run here, quietly
      });
    });
  },

  // The events' numbers of page_bridge.h: 0 none, 1 a key press, 2 the canvas shown.
  webPollEvent: function (keyPtr, modPtr) {
    var event = Module['velmoraPage'].pollEvent();
    if (!event) return 0;
    if (event.isShown) return 2;
    HEAPU32[keyPtr >> 2] = event.key;
    HEAPU32[modPtr >> 2] = event.mod;
    return 1;
  },

  webPlaySample: function (data, length, rate, channels, bits) {
    Module['velmoraPage'].playSample(HEAPU8.slice(data, data + length), rate, channels, bits);
  },

  webSetFullScreen: function (on) {
    Module['velmoraPage'].setFullScreen(on !== 0);
  },
});
