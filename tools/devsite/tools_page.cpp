// The tools page: the site's own script calling the launcher's host operations.
#include "pages.h"

namespace devsite::pages {

namespace {

// Button clicks look up their operation in the actions table, and most go straight to
// __v5_dev_call. That function records one entry per call in __v5_dev_results, shows it in the
// output box and returns it. An entry has either "result" or "error", and the promise fulfils even
// when the host throws or rejects, so callers test for "error" instead of catching. An undefined
// result is stored as null, which JSON can print. Each key in actions needs a button whose id is
// "v5-dev-" plus that key; a missing one would stop the script at addEventListener.
const char *const TOOLS_HTML = R"HTML(
<h1>TOOLS</h1>
<p>Calls the launcher's host operations from the page's own script. Outside the launcher the
bridge is missing and every button says so.</p>
<div class="card">
  <p id="v5-dev-bridge">Checking the launcher bridge...</p>
  <div style="display:flex;flex-direction:column;gap:10px;max-width:640px">
    <label for="v5-dev-path">Local file path</label>
    <input type="text" id="v5-dev-path" placeholder="/home/me/Videos/clip.mp4">
    <div style="display:flex;gap:10px;flex-wrap:wrap;align-items:center">
      <label for="v5-dev-format">Format</label><input type="text" id="v5-dev-format" value="mp4" size="6">
      <label for="v5-dev-crf">CRF</label><input type="number" id="v5-dev-crf" value="28" style="width:70px">
      <label for="v5-dev-preset">Preset</label><input type="text" id="v5-dev-preset" value="veryfast" size="10">
      <label for="v5-dev-type">Accept type</label>
      <select id="v5-dev-type"><option>all</option><option>video</option><option>audio</option><option>photo</option><option>compress</option></select>
    </div>
  </div>
</div>
<div class="card">
  <div style="display:flex;gap:8px;flex-wrap:wrap">
    <button class="btn" id="v5-dev-check_ffmpeg">check_ffmpeg</button>
    <button class="btn" id="v5-dev-ensure_ffmpeg">ensure_ffmpeg</button>
    <button class="btn" id="v5-dev-get_video_info">get_video_info</button>
    <button class="btn" id="v5-dev-convert_local">convert_local</button>
    <button class="btn" id="v5-dev-compress_video">compress_video</button>
    <button class="btn" id="v5-dev-get_compress_progress">get_compress_progress</button>
    <button class="btn ghost" id="v5-dev-get_credentials">get_credentials</button>
    <button class="btn ghost" id="v5-dev-trigger_file_dialog">trigger_file_dialog</button>
    <button class="btn ghost" id="v5-dev-pick_files">pick_files</button>
    <button class="btn ghost" id="v5-dev-open_file_folder">open_file_folder</button>
  </div>
  <p id="v5-dev-progress"></p>
  <pre id="v5-dev-output"></pre>
</div>
<script>
(function () {
  'use strict';
  var NO_BRIDGE = 'Launcher bridge not available';
  var out = document.getElementById('v5-dev-output');
  var progress = document.getElementById('v5-dev-progress');
  window.__v5_dev_results = window.__v5_dev_results || [];

  function val(id) { return document.getElementById(id).value; }

  function bridge(op) {
    var host = window.__v5_host;
    return host && typeof host[op] === 'function' ? host : null;
  }

  // The password never goes on the screen; the recorded result keeps it for tests.
  function shown(op, result) {
    if (op === 'get_credentials' && result && typeof result === 'object' && 'password' in result) {
      var copy = {};
      for (var k in result) copy[k] = result[k];
      copy.password = '(' + String(result.password).length + ' characters, hidden)';
      return copy;
    }
    return result;
  }

  function show(op, entry) {
    var text = op + ': ';
    if ('error' in entry) text += 'error: ' + entry.error;
    else text += JSON.stringify(shown(op, entry.result), null, 2);
    out.textContent = text;
  }

  // Calls one host operation; the promise settles with the recorded entry.
  window.__v5_dev_call = function (op) {
    var args = Array.prototype.slice.call(arguments, 1);
    var host = bridge(op);
    if (!host) {
      var missing = {op: op, error: NO_BRIDGE};
      window.__v5_dev_results.push(missing);
      show(op, missing);
      return Promise.resolve(missing);
    }
    var call;
    try {
      call = Promise.resolve(host[op].apply(host, args));
    } catch (e) {
      call = Promise.reject(e);
    }
    return call.then(function (result) {
      var entry = {op: op, result: result === undefined ? null : result};
      window.__v5_dev_results.push(entry);
      show(op, entry);
      return entry;
    }, function (err) {
      var entry = {op: op, error: String(err && err.message ? err.message : err)};
      window.__v5_dev_results.push(entry);
      show(op, entry);
      return entry;
    });
  };

  function compress() {
    if (!bridge('compress_video') || !bridge('get_compress_progress'))
      return window.__v5_dev_call('compress_video');
    var running = true;
    function poll() {
      if (!running) return;
      window.__v5_host.get_compress_progress().then(function (p) {
        if (!running) return;
        window.__v5_dev_results.push({op: 'get_compress_progress', result: p});
        progress.textContent = p && p.status !== undefined ? p.status + ' (' + p.pct + '%)' : JSON.stringify(p);
        setTimeout(poll, 500);
      }, function () { if (running) setTimeout(poll, 500); });
    }
    var call = window.__v5_dev_call('compress_video', val('v5-dev-path'), parseInt(val('v5-dev-crf'), 10) || 18,
                                    val('v5-dev-preset') || 'veryslow');
    poll();
    return call.then(function (entry) {
      running = false;
      progress.textContent = 'error' in entry ? '' : 'Compression finished';
      return entry;
    });
  }

  var actions = {
    check_ffmpeg: function () { return window.__v5_dev_call('check_ffmpeg'); },
    ensure_ffmpeg: function () { return window.__v5_dev_call('ensure_ffmpeg'); },
    get_video_info: function () { return window.__v5_dev_call('get_video_info', val('v5-dev-path')); },
    convert_local: function () { return window.__v5_dev_call('convert_local', val('v5-dev-path'), val('v5-dev-format')); },
    compress_video: compress,
    get_compress_progress: function () { return window.__v5_dev_call('get_compress_progress'); },
    get_credentials: function () { return window.__v5_dev_call('get_credentials'); },
    trigger_file_dialog: function () { return window.__v5_dev_call('trigger_file_dialog', val('v5-dev-type')); },
    pick_files: function () { return window.__v5_dev_call('pick_files', val('v5-dev-type')); },
    open_file_folder: function () { return window.__v5_dev_call('open_file_folder', val('v5-dev-path')); }
  };
  Object.keys(actions).forEach(function (op) {
    document.getElementById('v5-dev-' + op).addEventListener('click', function () { actions[op](); });
  });
  window.__v5_dev_compress = compress;

  document.getElementById('v5-dev-bridge').textContent =
      window.__v5_host ? 'Launcher bridge available' : NO_BRIDGE;
})();
</script>
)HTML";

} // namespace

// The compress button does more than the others. It starts compress_video and, while that promise
// is open, asks get_compress_progress again 500 ms after each answer or failure, so two polls
// never overlap. When the compression settles, "running" turns false; a poll still under way then
// drops its answer and cannot overwrite the final text. Progress answers go into __v5_dev_results
// but not into the output box, so a test that reads the list must expect them before the
// compress_video entry. An empty CRF field falls back to 18 and an empty preset to "veryslow".
std::string tools_page_body()
{
    // A body fragment for page(), whose style sheet supplies the card and btn classes. The script
    // must stay below the markup: it runs as soon as it is parsed and looks up its elements at
    // once. The status line tests window.__v5_host a single time at that moment, so the launcher
    // has to provide the object before the page's script runs for the line to say "available". The
    // buttons look the object up again on each click, so they also work with a bridge that arrives
    // later. A host that lacks one operation gives the "not available" error for that operation
    // only.
    return TOOLS_HTML;
}

} // namespace devsite::pages
